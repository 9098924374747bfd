// The portal and landscape stages: landscape instances submitted to a view
// are culled per frame (instances whose gating query saw no pixels dropped,
// pieces outside the frustum dropped, a loaded level of detail picked, each
// piece's visibility tree walked into merged index ranges, props picked by
// their ranges' boxes with a level by distance), then drawn bucket by bucket
// with their light sets and materials, and the queried hulls drawn last in
// their pass. The Portal stage holds the per-view lists;
// the landscape stage adds the drawing.
#pragma once
#include <cstdint>

#include "core/fFragment/fFragmentStage.h"
#include "core/f3dx/f3dxCamera.h"
#include "res/frLandscape/fFragmentPortalHulls.h"
#include "res/frLandscape/fLandscape.h"

class f3dQuery;
class f3dxContext;
class fFragmentOcclusionQuery;
class fFragmentPassBinding;

struct fLandscapeSubmission {
  fLandscapeInstance* instance;
  f3dQuery* gate;   // none: drawn without a query
  uint32_t lowest;  // the lowest level of detail allowed
  uint32_t value;   // the caller's
};

struct fLandscapeVisibleEntry {
  fLandscapeInstance* instance;
  const fLandscapeLevel* level;
  const fLandscapeGeometryItem* geometry;
  const fLandscapeGeometryBlock* block;  // the block holding the geometry item
  uint32_t piece;
  uint32_t value;
  uint16_t (*ranges)[2];  // from the layer's arena, valid for the frame
  uint32_t rangeCount;
};

// A prop seen by a view: one instance of a chunk item at its chosen level.
struct fLandscapePropEntry {
  fLandscapeInstance* instance;
  const fLandscapeLevel* level;
  const fLandscapeGeometryItem* geometry;
  const fLandscapeGeometryBlock* block;  // the block holding the geometry item
  const fLandscapePropInstance* prop;
  uint32_t submission;  // the submitted entry it came from: groups never span two
  uint32_t item;        // the chunk item's id
  uint32_t value;
};

struct fLandscapeQueryDraw {
  f3dQuery* query;
  fLandscapeInstance* instance;
  uint32_t group;  // the landscape group whose hull is drawn
  fFragmentPass* pass;
  uint32_t value;
};

class fFragmentPortalStage;

class fFragmentPortalViewData : public fFragmentViewStageData {
 public:
  fFragmentPortalViewData(fFragmentPortalStage* stage, fFragmentView* view);
  ~fFragmentPortalViewData() override;
  void Clear();

  SimpleArray<fLandscapeSubmission> submitted;
  SimpleArray<fLandscapeVisibleEntry> visible;
  SimpleArray<fLandscapePropEntry> props;
  SimpleArray<fLandscapeQueryDraw> queries;
  uint32_t highestLevelCount = 0;  // of the props' items this frame
  f3dxFrustum frustum;  // the view camera's, copied before the walk

 private:
  friend class fFragmentPortalStage;
  fFragmentLink m_link;
  Vec4 m_planes[fFragmentView::kFrustumPlanes];
  Vec4 m_points[fFragmentView::kFrustumPoints];
};

class fFragmentPortalStage : public fFragmentStage {
 public:
  fFragmentPortalStage(fFragmentRenderLayer* layer, f3dDevice* device, f3dxContext* context);
  ~fFragmentPortalStage() override;

  // The lists of the last frame go when the next frame's submission opens,
  // so they (and their arena ranges) can be read until then.
  void SubmissionOpen() override;
  void SubmissionClose() override {}
  void FrameClose() override {}
  // Arena memory taken here lasts the frame: the culling of every view.
  void FrameReset() override { PrepareFrame(); }
  void DrawBucket(fFragmentView*, fFragmentPass*, fFragmentBucket*) override {}
  void ViewAdded(fFragmentView* view) override;
  void ViewRemoved(fFragmentView* view) override;

  // Appends the instance to the view's submitted list; false when the view
  // has no record of this stage or memory ran out.
  bool Submit(fFragmentView* view, fLandscapeInstance* instance, f3dQuery* gate, uint32_t lowest, uint32_t value);
  // The query's frame: the hull drawn around query A in `pass` unless the
  // camera is inside its region, and the instance submitted with its gate.
  // Call after the query's Prepare for this view.
  bool SubmitQuery(fFragmentView* view, fFragmentPass* pass, fFragmentOcclusionQuery* query, uint32_t lowest,
                   uint32_t value);

  // Per view: drops occluded instances, culls pieces, picks levels, walks trees.
  void PrepareFrame();
  void ClearLists();

  fFragmentPortalViewData* ViewData(fFragmentView* view) const;
  fFragmentPortalHulls& Hulls() { return m_hulls; }
  f3dDevice* Device() const { return m_device; }

 private:
  void PrepareView(fFragmentPortalViewData& data);
  void PrepareProps(fFragmentPortalViewData& data, uint32_t submission);

  f3dDevice* m_device;
  fFragmentPortalHulls m_hulls;
  fFragmentLink m_views;
};

// Props draw with their chunk item's material: entry (piece count + item
// id) of the instance's binding block. A prop alone is drawn with its own
// world matrix; two or more of one item, level and instance are drawn at
// once, with gInstancingMode 2 and their 20-byte records on stream 1 as
// per-instance "texcoord6" (position, three floats) and "texcoord7"
// (rotation, four normalised signed 16-bit values), which the shader applies
// before the instance's world matrix.
class fFragmentLandscapeStage : public fFragmentPortalStage {
 public:
  explicit fFragmentLandscapeStage(fFragmentRenderLayer* layer);
  ~fFragmentLandscapeStage() override;

  // Sorts the view's visible pieces of this pass by bucket, light set and
  // material, and its query draws of this pass.
  void PassBegin(fFragmentView* view, fFragmentPass* pass) override;
  // Draws the pass's query hulls, after all its buckets.
  void PassEnd(fFragmentView* view, fFragmentPass* pass) override;
  // Draws this bucket's pieces, then its props.
  void DrawBucket(fFragmentView* view, fFragmentPass* pass, fFragmentBucket* bucket) override;
  // The per-instance stream of instanced props.
  f3dVertexDeclaration* InstanceDeclaration() const { return m_instanceDeclaration; }

  struct PieceDraw {
    uint32_t key;
    uint32_t bucketOrder;
    const fLandscapeVisibleEntry* entry;
    fFragmentPassClient* client;
    fFragmentPassBinding* binding;
  };
  // Sorted by bucket, client, binding, geometry and submission, so every run
  // that may share one instanced draw lies together.
  struct PropDraw {
    uint32_t bucketOrder;
    uint32_t client;   // the client's number + 1, 0 without one
    uint32_t binding;  // the binding's number
    const fLandscapePropEntry* entry;
    fFragmentPassClient* clientObject;
    fFragmentPassBinding* bindingObject;
  };

 private:
  void DrawPieces(fFragmentView* view, const PieceDraw* first, const PieceDraw* end);
  void DrawProps(const PropDraw* first, const PropDraw* end);
  void DrawQueries(fFragmentView* view, fFragmentPass* pass);

  f3dVertexDeclaration* m_instanceDeclaration = nullptr;
  PieceDraw* m_pieces = nullptr;  // the pass's pieces, sorted
  PieceDraw* m_piecesEnd = nullptr;
  PropDraw* m_props = nullptr;  // the pass's props, sorted
  PropDraw* m_propsEnd = nullptr;
  const fLandscapeQueryDraw** m_queries = nullptr;
  uint32_t m_queryCount = 0;
};
