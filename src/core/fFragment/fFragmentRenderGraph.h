// The render graph: render nodes, the connections between their depth and
// colour outputs and their inputs, and the plan that decides, once per change
// of shape, the order the nodes run in, the surfaces each draws into (own,
// shared with the node it continues, resolve copies, mip chains, the back
// buffer for the final chain) and the flat command list the layer executes
// every frame. A node only says what it draws: its Execute calls RunBlock,
// which binds its targets, sets its viewport and clears.
#pragma once
#include <cstdint>

#include "core/runtime/DynArray.h"

class f3dSurface;
class f3dTexture;
class f3dxEffect;
struct f3dxEffectParameter;
class fFragmentRenderLayer;
class fFragmentRenderObserver;
class fFragmentRenderGraph;
class fFragmentView;
class fFragmentNode;

// Command codes of the compiled list.
enum fFragmentCommandCode : uint32_t {
  kCmdNodeStarted = 0,
  kCmdMakeColour = 1,
  kCmdMakeDepth = 2,
  kCmdBindColour = 3,
  kCmdUnbindColour = 4,
  kCmdBindDepth = 5,
  kCmdUnbindDepth = 6,
  kCmdViewport = 7,
  kCmdTargetViewport = 8,
  kCmdRunNode = 13,
  kCmdResolve = 14,
  kCmdGenerateMips = 18,
  kCmdEndBlock = 19,
};

// The pipeline effect's parameters: "c_srcDepthTexture", "c_srcBlendTexture",
// "c_projectionZScale", "c_screenSizes", "c_srcMipLevel".
enum fPipelineParameter : uint32_t {
  kPipelineSrcDepthTexture,
  kPipelineSrcBlendTexture,
  kPipelineProjectionZScale,
  kPipelineScreenSizes,
  kPipelineSrcMipLevel,
  kPipelineParameterCount
};

struct fFragmentRenderCommand {
  uint32_t code;
  fFragmentNode* node;
};

// Told before and after a node's Execute.
class fFragmentNodeObserver {
 public:
  virtual void BeforeRender(fFragmentNode* node) {}
  virtual void AfterRender(fFragmentNode* node) {}
  virtual ~fFragmentNodeObserver() = default;
};

struct fFragmentNodeInput {
  fFragmentNode* source;
  uint32_t row;  // 0 depth, 1 colour
};

struct fFragmentNodeLink {
  fFragmentNode* target;
  uint32_t index;  // 0 depth input, 1 colour input, 2 and up texture inputs
};

// A node's flags while its graph compiles.
struct fFragmentCompileScratch {
  int32_t orderPosition = -1;
  bool visited = false;
  bool ordered = false;
  bool mipTextureMade = false;
  bool colourReadAsTexture = false;
  bool continued = false;  // another render node draws on over this colour
  bool chainNeedsTexture = false;
  bool chainNeedsResolve = false;
  bool separateColourSurface = false;
  bool rendersIntoOwnTexture = false;
  bool depthMade = false;
};

// Clear flags: bits 0-3 colour targets, bit 4 depth, bit 5 stencil.
constexpr uint32_t kClearColour = 0x0F, kClearDepth = 0x10, kClearStencil = 0x20, kClearAll = 0x3F;

class fFragmentNode {
 public:
  static constexpr uint32_t kKindRender = 1;

  explicit fFragmentNode(fFragmentRenderGraph* graph);
  // Leaves the graph's node list and releases the node's targets.
  virtual ~fFragmentNode();
  fFragmentNode(const fFragmentNode&) = delete;
  fFragmentNode& operator=(const fFragmentNode&) = delete;

  // Stores the requested target and marks the graph changed.
  virtual void SetTargetDesc(uint32_t width, uint32_t height, uint32_t format, uint32_t multisample);
  // Once a frame for every node the graph runs, after Prepare.
  virtual void PrepareFrame() {}
  // Draws the node; every implementation calls RunBlock exactly once first.
  virtual void Execute() = 0;
  virtual void InputChanged(uint32_t index, fFragmentNode* oldSource, uint32_t oldRow) {}
  virtual void OutputConnected(uint32_t row, fFragmentNode* target, uint32_t index) {}
  virtual void OutputDisconnected(uint32_t row, fFragmentNode* target, uint32_t index) {}
  // After the targets are bound and before the clear.
  virtual void BeforeClear() {}
  virtual fFragmentView* GetView() { return nullptr; }
  // The texture holding this node's depth when row 0 is read as a texture.
  virtual f3dTexture* GetDepthTexture() { return nullptr; }

  // The rectangle the node draws into; the first call marks the graph changed.
  void SetViewport(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
  // A colour inside 0..1 is kept packed as well; outside it clears as floats.
  void SetClear(uint32_t flags, const float colour[4], float depth, uint8_t stencil);
  void AddObserver(fFragmentNodeObserver* observer) { m_observers.PushBack(observer); }

  fFragmentRenderGraph* Graph() const { return m_graph; }
  uint32_t Kind() const { return m_kind; }
  uint32_t InputCount() const { return m_inputs.Count(); }
  const fFragmentNodeInput& Input(uint32_t i) const { return m_inputs[i]; }
  // Empties an input entry (after the link feeding it was disconnected).
  void ClearInput(uint32_t i) {
    if (i < m_inputs.Count()) m_inputs[i] = {nullptr, 0};
  }
  // Grows or shrinks the input table (new entries empty).
  bool SetInputCount(uint32_t n);
  const DynArray<fFragmentNodeLink>& Outputs(uint32_t row) const { return m_outputs[row]; }
  uint32_t UseCount() const { return m_useCount; }
  const DynArray<fFragmentNode*>& Children() const { return m_children; }

  // What SetTargetDesc asked for.
  uint32_t RequestedWidth() const { return m_requestedWidth; }
  uint32_t RequestedHeight() const { return m_requestedHeight; }
  uint32_t RequestedFormat() const { return m_requestedFormat; }
  uint32_t RequestedMultisample() const { return m_requestedMultisample; }
  uint32_t ResolvedWidth() const { return m_resolvedWidth; }
  uint32_t ResolvedHeight() const { return m_resolvedHeight; }
  uint32_t ResolvedFormat() const { return m_resolvedFormat; }
  uint32_t ResolvedMultisample() const { return m_resolvedMultisample; }
  f3dSurface* ColourSurface() const { return m_colourSurface; }
  f3dSurface* DepthSurface() const { return m_depthSurface; }
  f3dTexture* ColourTexture() const { return m_colourTexture; }
  f3dTexture* ResolveTexture() const { return m_resolveTexture; }
  f3dSurface* ResolveSurface() const { return m_resolveSurface; }
  bool HasResolve() const { return m_hasResolve != 0; }
  uint32_t MipSurfaceCount() const { return m_mipSurfaces.Count(); }

  // Set-up choices the application or a derived node makes before compiling.
  uint8_t mipGeneration = 0;
  uint8_t mipBleed = 0;  // "GenerateMipBleed" instead of "GenerateMip"
  uint8_t zeroFill = 0;  // a colour texture the node makes starts zeroed
  uint8_t textureWhenChild = 1;
  uint32_t depthFormat = 87;
  uint8_t hasView = 0;
  uint8_t ownsTargets = 1;
  uint8_t needsDepth = 0;
  uint8_t depthReadable = 0;

  // Clear settings; the application may also write them directly.
  uint32_t clearFlags = 0;
  uint8_t clearFloat = 0;
  uint32_t clearPacked = 0;
  float clearColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float clearDepth = 1.0f;
  uint8_t clearStencil = 0;

  bool HasViewport() const { return m_viewportSet != 0; }
  uint32_t ViewportX() const { return m_viewport[0]; }
  uint32_t ViewportY() const { return m_viewport[1]; }
  uint32_t ViewportWidth() const { return m_viewport[2]; }
  uint32_t ViewportHeight() const { return m_viewport[3]; }

 protected:
  uint32_t m_kind = kKindRender;

 private:
  friend class fFragmentRenderGraph;
  void ReleaseTargets();

  fFragmentRenderGraph* m_graph;
  DynArray<fFragmentNodeInput> m_inputs;
  DynArray<fFragmentNodeLink> m_outputs[2];
  DynArray<fFragmentNode*> m_children;
  uint32_t m_useCount = 0;
  DynArray<fFragmentNodeObserver*> m_observers;
  fFragmentCompileScratch* m_scratch = nullptr;
  uint32_t m_requestedWidth = 0, m_requestedHeight = 0, m_requestedFormat = 0, m_requestedMultisample = 0;
  uint8_t m_viewportSet = 0;
  uint32_t m_viewport[4] = {0, 0, 0, 0};
  uint32_t m_resolvedWidth = 0, m_resolvedHeight = 0, m_resolvedFormat = 0, m_resolvedMultisample = 0;
  f3dSurface* m_colourSurface = nullptr;
  uint8_t m_hasResolve = 0;
  f3dTexture* m_resolveTexture = nullptr;
  f3dSurface* m_resolveSurface = nullptr;
  f3dTexture* m_colourTexture = nullptr;
  DynArray<f3dSurface*> m_mipSurfaces;
  f3dSurface* m_depthSurface = nullptr;
};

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
  bool Changed() const { return m_changed != 0; }
  void MarkChanged() { m_changed = 1; }

  // Shape: children run before their owner without being its inputs.
  void AddNode(fFragmentNode* node, fFragmentNode* owner);
  void RemoveNode(fFragmentNode* node, fFragmentNode* owner);
  // Links source's output row to target's input index (a link already there
  // is not added twice) and sets the target's input.
  void Connect(fFragmentNode* source, uint32_t row, fFragmentNode* target, uint32_t index);
  // Removes the link; the caller clears the target's input.
  void Disconnect(fFragmentNode* source, uint32_t row, fFragmentNode* target, uint32_t index);
  void SetFinalNode(fFragmentNode* node, f3dSurface* output);
  fFragmentNode* FinalNode() const { return m_final; }

  // At the end of a frame: recompiles a changed graph (an invalid graph or a
  // failed compile leaves only the end command) and prepares its nodes.
  virtual void Prepare();
  // In the frame run: executes the command list from the start.
  virtual void Run();

  // Command execution, for nodes and the frame run.
  void ExecuteCommand();
  void FinishBlock();
  // Runs the node's set-up block, BeforeClear and the clear; returns the
  // bound colour target and stores the depth target in depthOut.
  f3dSurface* RunBlock(fFragmentNode* node, f3dSurface** depthOut);
  // The texture on the node's input index, null when nothing is connected.
  f3dTexture* GetInputTexture(fFragmentNode* node, uint32_t index) const;
  void GenerateMips(fFragmentNode* node);

  const DynArray<fFragmentRenderCommand>& Commands() const { return m_commands; }
  const DynArray<fFragmentNode*>& Ordered() const { return m_ordered; }
  const DynArray<fFragmentNode*>& Nodes() const { return m_nodes; }
  uint32_t CompileCount() const { return m_compiles; }
  f3dxEffect* PipelineEffect() const { return m_pipeline; }
  // The pipeline effect's parameters, in the order of fPipelineParameter.
  f3dxEffectParameter* PipelineParameter(uint32_t i) const {
    return i < kPipelineParameterCount ? m_parameters[i] : nullptr;
  }
  f3dSurface* CurrentColourTarget() const { return m_colourTarget; }
  f3dSurface* CurrentDepthTarget() const { return m_depthTarget; }

 private:
  friend class fFragmentNode;
  void RemoveFromNodeList(fFragmentNode* node);
  // Each false names why in `why`.
  bool BuildVisitList(fFragmentNode* node);
  bool Validate(const char** why) const;
  void Order(fFragmentNode* node);
  bool Compile(const char** why);
  bool AllocateColour(fFragmentNode* node);
  void BindFinalOutput();
  void EmitCommands();
  void Push(uint32_t code, fFragmentNode* node) { m_commands.PushBack({code, node}); }
  void Drawn(fFragmentNode* node);

  fFragmentRenderLayer* m_owner;
  f3dxEffect* m_pipeline = nullptr;
  f3dxEffectParameter* m_parameters[kPipelineParameterCount] = {};
  fFragmentNode* m_final = nullptr;
  f3dSurface* m_output = nullptr;
  uint8_t m_changed = 1;
  fFragmentRenderObserver* m_observer = nullptr;
  uint8_t m_frameOpen = 1;
  DynArray<fFragmentNode*> m_nodes;
  DynArray<fFragmentNode*> m_visit;
  DynArray<fFragmentNode*> m_ordered;
  DynArray<fFragmentRenderCommand> m_commands;
  uint32_t m_runPosition = 0;
  f3dSurface* m_colourTarget = nullptr;
  f3dSurface* m_depthTarget = nullptr;
  int32_t m_viewport[4] = {0, 0, 0, 0};
  float m_viewportDepth[2] = {0.0f, 1.0f};
  uint32_t m_compiles = 0;
};
