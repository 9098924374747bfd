// Stages: plug-ins of the render layer that own one family of draw items and
// draw them pass by pass and bucket by bucket. The layer calls every stage at
// fixed points of the frame and whenever a pass, bucket or view comes or
// goes. The Geometry stage keeps per-view lists of fragment objects and sorts
// them per pass with one dense key (bucket order, client number, binding
// number), so a single radix sort gives the whole draw order of a pass.
#pragma once
#include <cstdint>

#include "core/fFragment/fFragmentPass.h"
#include "core/fFragment/fFragmentRadixSort.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/DynArray.h"

class f3dDevice;
class f3dxCamera;
class fFragmentRenderLayer;
class fFragmentView;
class fFragmentObject;

class fFragmentStage {
 public:
  fFragmentStage(fFragmentRenderLayer* layer, const char* name);
  virtual void SubmissionOpen() = 0;   // in EndFrame, before the observer's ViewDrawn calls
  virtual void SubmissionClose() = 0;  // last in EndFrame
  virtual void FrameClose() = 0;       // in RunFrame after drawing, before the device bindings go
  virtual ~fFragmentStage();
  virtual void FrameReset() {}   // in RunFrame after the numbering; arena memory taken here lasts the frame
  virtual void FrameFinish() {}  // in RunFrame before the views' camera history is kept
  virtual void PassBegin(fFragmentView* view, fFragmentPass* pass) {}
  virtual void PassEnd(fFragmentView* view, fFragmentPass* pass) {}
  virtual void DrawBucket(fFragmentView* view, fFragmentPass* pass, fFragmentBucket* bucket) = 0;
  virtual void PassAdded(fFragmentPass* pass) {}
  virtual void PassRemoved(fFragmentPass* pass) {}
  virtual void BucketAdded(fFragmentBucket* bucket) {}
  virtual void BucketRemoved(fFragmentBucket* bucket) {}
  virtual void ViewAdded(fFragmentView* view) {}
  virtual void ViewRemoved(fFragmentView* view) {}

  fFragmentStage(const fFragmentStage&) = delete;
  fFragmentStage& operator=(const fFragmentStage&) = delete;

  fFragmentRenderLayer* Layer() const { return m_layer; }
  int32_t Slot() const { return m_slot; }
  void SetSlot(int32_t slot) { m_slot = slot; }

  // Appends {object, pass mask} to this stage's draw list for the view; the
  // game passes the mask -1 (all passes). False when the view has no list of
  // this stage or memory ran out.
  bool AddToView(fFragmentView* view, fFragmentObject* object, uint32_t passMask);

 private:
  fFragmentRenderLayer* m_layer;
  int32_t m_slot = -1;  // -1: the stage table was full; the layer never calls such a stage
};

// The data a stage keeps per pass and per view, registered in the pass's or
// view's table at the stage's slot while that entry is free.
class fFragmentPassStageData {
 public:
  fFragmentPassStageData(fFragmentStage* stage, fFragmentPass* pass);
  virtual ~fFragmentPassStageData();
  fFragmentPassStageData(const fFragmentPassStageData&) = delete;
  fFragmentPassStageData& operator=(const fFragmentPassStageData&) = delete;
  fFragmentStage* Stage() const { return m_stage; }
  fFragmentPass* Pass() const { return m_pass; }

 private:
  fFragmentStage* m_stage;
  fFragmentPass* m_pass;
};

class fFragmentViewStageData {
 public:
  fFragmentViewStageData(fFragmentStage* stage, fFragmentView* view);
  virtual ~fFragmentViewStageData();
  fFragmentViewStageData(const fFragmentViewStageData&) = delete;
  fFragmentViewStageData& operator=(const fFragmentViewStageData&) = delete;
  fFragmentStage* Stage() const { return m_stage; }
  fFragmentView* View() const { return m_view; }

 private:
  fFragmentStage* m_stage;
  fFragmentView* m_view;
};

// The draw function a depth record points to: returns the record to go on with.
struct fFragmentDepthDraw {
  void* context;
  struct fFragmentDepthRecord* (*function)(void* context, struct fFragmentDepthRecord* record);
};

// One object of a depth-sorted bucket, from the layer's arena; valid until
// the end of the pass draw in which it was made.
struct fFragmentDepthRecord : fFragmentDrawRecord {
  uint32_t zero[2];
  uint32_t* keyHolder;  // the key the depth computation fills
  const fFragmentDepthDraw* draw;
  fFragmentObject* object;
};
static_assert(sizeof(fFragmentDepthRecord) == 5 * sizeof(void*) + 8, "a padded record head, two words, three pointers");

// Depth key 0..4095 of a sphere for an ascending back-to-front sort: near
// objects get large keys, objects at or beyond the far plane 0 (before bias).
uint32_t ComputeDepthSortKey(float x, float y, float z, float radius, f3dxCamera* camera, float bias);

// Sorts a chain of depth records with 12-bit keys (two 6-bit digits); records with
// equal keys keep their chain order.
fFragmentDrawRecord* fFragmentSortDepthChain(fFragmentDrawRecord* head);

// One listing of an object in a pass list, from the layer's arena; valid
// until the end of the pass draw. Records, not objects, are linked and
// sorted, so an object listed twice is drawn twice.
struct fFragmentGeometryRecord : fFragmentDrawRecord {
  uint32_t bucketOrder;  // its bucket's order number in the pass
  fFragmentObject* object;
  fFragmentGeometryRecord* Next() const { return static_cast<fFragmentGeometryRecord*>(next); }
};
static_assert(sizeof(fFragmentGeometryRecord) == 3 * sizeof(void*) + 8, "a padded record head, order, object");

struct fFragmentDrawEntry {
  fFragmentObject* object;
  uint32_t passMask;
};

class fFragmentGeometryStage;

class fFragmentGeometryViewData : public fFragmentViewStageData {
 public:
  fFragmentGeometryViewData(fFragmentGeometryStage* stage, fFragmentView* view);
  ~fFragmentGeometryViewData() override;
  SimpleArray<fFragmentDrawEntry>& DrawList() { return m_drawList; }

 private:
  friend class fFragmentGeometryStage;
  fFragmentLink m_link;
  SimpleArray<fFragmentDrawEntry> m_drawList;
};

class fFragmentGeometryStage : public fFragmentStage {
 public:
  fFragmentGeometryStage(fFragmentRenderLayer* layer, f3dDevice* device);
  ~fFragmentGeometryStage() override;

  void SubmissionOpen() override;
  void SubmissionClose() override {}
  void FrameClose() override { ClearDrawLists(); }
  void PassBegin(fFragmentView* view, fFragmentPass* pass) override { BuildPassList(view, pass); }
  // Draws this bucket's run of the pass list through the layer's draw loop.
  void DrawBucket(fFragmentView* view, fFragmentPass* pass, fFragmentBucket* bucket) override;
  void ViewAdded(fFragmentView* view) override;
  void ViewRemoved(fFragmentView* view) override;

  void ClearDrawLists();
  void BuildPassList(fFragmentView* view, fFragmentPass* pass);

  f3dDevice* Device() const { return m_device; }
  uint32_t CurrentPass() const { return m_passIndex; }
  void SetDepthDraw(void* context, fFragmentDepthRecord* (*function)(void*, fFragmentDepthRecord*)) {
    m_depthDraw = {context, function};
  }

  // The sorted records of the current pass in buckets that are not
  // depth-sorted, waiting for their bucket hook.
  fFragmentGeometryRecord* Pending() const { return m_pending; }
  void SetPending(fFragmentGeometryRecord* record) { m_pending = record; }
  // Skips pending records of earlier buckets; returns the first record of
  // this bucket's run (left pending), or null when the run is empty.
  fFragmentGeometryRecord* BucketRun(const fFragmentBucket* bucket);
  // The first record after the run that starts at `first`.
  static fFragmentGeometryRecord* RunEnd(fFragmentGeometryRecord* first);
  // Sorts n records of a by key (b: room for n more), linked in order.
  static fFragmentGeometryRecord* SortRecords(fFragmentGeometryRecord* a, fFragmentGeometryRecord* b, uint32_t n,
                                              uint32_t bits);

 private:
  f3dDevice* m_device;
  fFragmentLink m_views;
  uint8_t m_listsCleared = 0;
  uint32_t m_passIndex = 0;
  fFragmentGeometryRecord* m_pending = nullptr;
  fFragmentDepthDraw m_depthDraw = {nullptr, nullptr};
};

inline bool fFragmentStage::AddToView(fFragmentView* view, fFragmentObject* object, uint32_t passMask) {
  auto* data = static_cast<fFragmentGeometryViewData*>(view->StageData(m_slot));
  return data && data->DrawList().PushBack({object, passMask});
}
