// The render layer: the centre of the fFragment pipeline. It owns the pass
// table with every pass's buckets, a fixed table of stages, the list of views,
// the frame arena and the render graphs, and drives a frame with two calls:
// EndFrame (graphs prepared, stages opened, the application told which views
// to fill) and RunFrame (numbering, graphs executed, per-frame state reset).
// Stages and views belong to the application and unregister themselves.
#pragma once
#include <cstdint>

#include "core/fFragment/fFragmentArena.h"
#include "core/fFragment/fFragmentDrawContext.h"
#include "core/fFragment/fFragmentPass.h"
#include "core/fres/fResHandle.h"
#include "core/runtime/DynArray.h"
#include "core/runtime/fName.h"
#include "core/runtime/fString.h"

class f3dDevice;
class f3dxContext;
class JobList;
class fFragmentStage;
class fFragmentView;
class fFragmentRenderGraph;
class fFragmentRenderObserver;
class fFragmentMaterialCaches;
class fFragmentMaterialInstance;
class fFragmentParameterBlock;
class fFragmentParameterLayout;
class fResSymbolSource;
class StricmpStringMap;
class fFragmentNode;
class fFragmentUtils;
class fFragmentOcclusionResources;

class fFragmentLayerCore {
 public:
  static constexpr uint32_t kJobBufferBytes = 65536;
  static constexpr uint32_t kInitialViews = 16;

  fFragmentLayerCore(uint32_t extraPasses, uint32_t stageCapacity, uint32_t arenaReserve);
  virtual ~fFragmentLayerCore();
  fFragmentLayerCore(const fFragmentLayerCore&) = delete;
  fFragmentLayerCore& operator=(const fFragmentLayerCore&) = delete;

  uint32_t StageCapacity() const { return m_stageCapacity; }
  uint32_t PassCapacity() const { return m_passCapacity; }
  uint32_t PassCount() const { return m_passCount; }
  fFragmentStage* Stage(uint32_t slot) const { return slot < m_stageCapacity ? m_stages[slot] : nullptr; }
  fFragmentPass* Pass(uint32_t index) const { return index < m_passCapacity ? m_passes[index] : nullptr; }
  uint32_t ViewCount() const { return m_views.Count(); }
  fFragmentView* View(uint32_t i) const { return m_views[i]; }
  fFragmentArena& Arena() { return m_arena; }
  uint32_t FrameNumber() const { return m_frameNumber; }
  JobList* Jobs() const { return m_jobList; }
  uint32_t ViewBitMask() const { return m_viewBits; }
  fFragmentView* CurrentView() const { return m_currentView; }
  fFragmentPass* CurrentPass() const { return m_currentPass; }
  fFragmentBucket* CurrentBucket() const { return m_currentBucket; }

  // Registration by passes and views (their constructors and destructors).
  void RegisterPass(fFragmentPass* pass);
  void UnregisterPass(fFragmentPass* pass);
  void RegisterView(fFragmentView* view);  // appends; returns with the view's bit chosen
  void UnregisterView(fFragmentView* view);
  uint32_t TakeViewBit();  // the lowest free bit, 0 when all 32 are taken
  void ReleaseViewBit(uint32_t bit) { m_viewBits &= ~bit; }

  // Calls f(stage) for every registered stage in slot order.
  template <typename F>
  void ForEachStage(F&& f) {
    for (uint32_t i = 0; i < m_stageCapacity; ++i)
      if (m_stages[i]) f(m_stages[i]);
  }

  // The frame number the next RunFrame increments; for tests of its wrap.
  void SetFrameNumberForTest(uint32_t n) { m_frameNumber = n; }

 protected:
  void ResetFrame();
  void FinishFrame();

  uint32_t m_stageCapacity;
  uint32_t m_passCapacity;
  uint32_t m_passCount = 0;
  fFragmentStage** m_stages;
  fFragmentPass** m_passes;
  SimpleArray<fFragmentView*> m_views;
  fFragmentArena m_arena;
  uint32_t m_frameNumber = 1;
  fFragmentView* m_currentView = nullptr;
  fFragmentPass* m_currentPass = nullptr;
  fFragmentBucket* m_currentBucket = nullptr;
  JobList* m_jobList = nullptr;
  uint32_t m_viewBits = 0;
};

class fFragmentRenderLayer : public fFragmentLayerCore, public fFragmentPassTable, public fFragmentDrawContext {
 public:
  static constexpr uint32_t kFallbackMaterials = 3;
  static constexpr uint32_t kOcclusionDepthSize = 256;

  // The game passes its observer, device and effect context, "EffectsBinary\\",
  // "EffectsBinary\\Effects.arc", 1 extra pass at graphics quality 5 and up
  // (else 0), 4 stages and no arena reserve.
  fFragmentRenderLayer(fFragmentRenderObserver* observer, f3dDevice* device, f3dxContext* context,
                       const char* effectFolder, const char* archivePath, uint32_t extraPasses,
                       uint32_t stageCapacity, uint32_t arenaReserve);
  ~fFragmentRenderLayer() override;

  void EndFrame();
  void RunFrame();

  // Fallback materials, as the game binds them: 0 "NULL" (stands in for a
  // material that is not loaded), 1 "BADEFFECT" (for a pass its effect has no
  // technique for), 2 "UNLOADED" (the application's). An index above 2 is
  // refused with a report; Get answers null for it.
  void SetDefaultMaterial(uint32_t index, const fResHandle& handle);
  const fResHandle* GetDefaultMaterial(uint32_t index) const;

  fFragmentRenderObserver* Observer() const { return m_observer; }
  // The full-screen drawer and the occlusion resources, made on the layer's
  // device and effect context.
  fFragmentUtils* Utils() const { return m_utils; }
  fFragmentOcclusionResources* Occlusion() const { return m_occlusion; }
  // The scene render node drawing now and its view (null between nodes).
  void SetCurrentRenderNode(fFragmentNode* node, fFragmentView* view) {
    m_currentRenderNode = node;
    m_currentRenderView = view;
  }
  fFragmentNode* CurrentRenderNode() const { return m_currentRenderNode; }
  fFragmentView* CurrentRenderView() const { return m_currentRenderView; }
  fFragmentDrawContext& DrawContext() { return *this; }
  const fString& ArchivePath() const { return m_archivePath; }
  float DepthBiasStep() const { return m_depthBiasStep; }
  fName RenderLayerNameId() const { return m_renderLayerName; }

  // Render graphs, executed in array order; the first is the default graph.
  fFragmentRenderGraph* DefaultGraph() const { return m_graphs.Count() ? m_graphs[0] : nullptr; }
  uint32_t GraphCount() const { return m_graphs.Count(); }
  fFragmentRenderGraph* Graph(uint32_t i) const { return m_graphs[i]; }
  // Appends a graph the caller keeps; RemoveGraph takes it out again.
  bool AddGraph(fFragmentRenderGraph* graph);
  void RemoveGraph(fFragmentRenderGraph* graph);

  // Stages (their constructors and destructors call these).
  bool AddStage(fFragmentStage* stage);
  void RemoveStage(fFragmentStage* stage);
  void AttachStage(fFragmentStage* stage);
  void DetachStage(fFragmentStage* stage);

  // Pass drawing, driven by a scene render node for its view, pass and range
  // of buckets: Begin only when the range starts at bucket 0, End only when it
  // ends at the pass's last bucket.
  void BeginPassDraw(fFragmentView* view, fFragmentPass* pass);
  void DrawBucket(fFragmentBucket* bucket);
  void EndPassDraw();

  // Bucket choice for a pass binding: from a per-object parameter layout (an
  // entry named "pRenderLayer" of type 6), else from the material (its first
  // "pRenderLayer" parameter of kind 5, else the pass's default bucket). A
  // value outside the pass's buckets takes the default bucket, reported once
  // per material or layout. Null when the layout names none / there is no
  // material data or the table entry is empty.
  fFragmentBucket* ChooseBucketFromLayout(uint32_t passIndex, const fFragmentParameterEntry* entries,
                                          uint32_t count);
  fFragmentBucket* ChooseBucket(uint32_t passIndex, const fFragmentMaterialParameters* material);

  void ReleaseDeviceBindings();

  // Material instances and pass bindings, shared through the layer's caches
  // (fFragmentMaterialCache.cpp). Each answer carries one reference for the
  // caller; an instance holds the bindings of the passes that exist when it
  // is made.
  fFragmentMaterialInstance* GetMaterialInstance(const fResHandle& material, fFragmentParameterLayout* layout,
                                                 fFragmentParameterBlock* block, bool flag, uint16_t nameId);
  // The name, renamed through the map (whole text, any case), picks the
  // layout and block of the maps (else the defaults) and names the material
  // ("name:fgm") in the resource set.
  fFragmentMaterialInstance* GetMaterialInstanceByName(const char* name, fResSymbolSource* set,
                                                       OrderedMap<fString, fFragmentParameterLayout*>* layouts,
                                                       OrderedMap<fString, fFragmentParameterBlock*>* blocks,
                                                       fFragmentParameterLayout* defaultLayout,
                                                       fFragmentParameterBlock* defaultBlock,
                                                       StricmpStringMap* renames, bool flag);
  fFragmentPassBinding* GetPassBinding(uint32_t passIndex, const fResHandle& material,
                                       fFragmentParameterLayout* layout, fFragmentParameterBlock* block, bool flag);
  fFragmentMaterialCaches* MaterialCaches() const { return m_materialCaches; }

 private:
  fFragmentBucket* BucketOrDefault(fFragmentPass* pass, int64_t index, const void* source);

  fFragmentRenderObserver* m_observer;
  fFragmentUtils* m_utils = nullptr;
  fFragmentOcclusionResources* m_occlusion = nullptr;
  fFragmentNode* m_currentRenderNode = nullptr;
  fFragmentView* m_currentRenderView = nullptr;
  fString m_archivePath;
  float m_depthBiasStep = 0.1f;
  SimpleArray<fFragmentRenderGraph*> m_graphs;
  fFragmentRenderGraph* m_defaultGraph = nullptr;
  fName m_renderLayerName = 0;
  SimpleArray<const void*> m_reportedBucketSources;  // materials and layouts already reported
  fResHandle m_fallbacks[kFallbackMaterials];
  fFragmentMaterialCaches* m_materialCaches = nullptr;
};
