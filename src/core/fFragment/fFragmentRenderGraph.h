// The render graph as the render layer drives it: prepared at the end of
// each frame (scene render nodes mark the views they will draw), executed in
// the frame run, and opened for the next frame afterwards. The nodes, the
// compile into command lists and their execution build on these steps.
#pragma once
#include <cstdint>

class fFragmentRenderLayer;
class fFragmentRenderObserver;

class fFragmentRenderGraph {
 public:
  explicit fFragmentRenderGraph(fFragmentRenderLayer* owner);
  virtual ~fFragmentRenderGraph();
  fFragmentRenderGraph(const fFragmentRenderGraph&) = delete;
  fFragmentRenderGraph& operator=(const fFragmentRenderGraph&) = delete;

  fFragmentRenderLayer* Owner() const { return m_owner; }
  fFragmentRenderObserver* Observer() const { return m_observer; }
  void SetObserver(fFragmentRenderObserver* observer) { m_observer = observer; }
  bool FrameOpen() const { return m_frameOpen != 0; }
  void SetFrameOpen() { m_frameOpen = 1; }

  // Recompiles a changed graph and prepares the nodes it will run; an empty
  // graph prepares nothing.
  virtual void Prepare();
  // Resets the run state and executes the command list up to its end; an
  // empty graph runs nothing.
  virtual void Run();

 private:
  fFragmentRenderLayer* m_owner;
  fFragmentRenderObserver* m_observer = nullptr;
  uint8_t m_frameOpen = 1;
};
