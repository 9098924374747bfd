// Shadow maps of scene render nodes: the atlas layouts of directional
// cascades, the records a node keeps per shadow-casting light, the light
// basis and the caster culling volume. The node operations themselves are
// members of fFragmentRenderNode (fFragmentShadowMaps.cpp).
#pragma once
#include <cstdint>

#include "core/f3dx/f3dxCamera.h"
#include "core/runtime/fMaths.h"

class fFragmentLight;
class fFragmentDirectionalLight;
class fFragmentSpotLight;
class fFragmentShadowBox;
class fFragmentRenderNode;

// The cascades of one light are tiles of one atlas: mode 0 one tile, 1 two
// across, 2 three across, 3 two by two.
struct fFragmentShadowLayout {
  uint32_t mode = 3;
  uint32_t tile = 1024;  // texels
};

// Tiles of 22 texels or fewer leave no room inside the 11-texel margin.
constexpr uint32_t kShadowMarginTexels = 22;

// Cascades of the layout (mode + 1), 0 for a mode above 3.
uint32_t ShadowLayoutCascades(const fFragmentShadowLayout& layout);
// The atlas in texels; 0 x 0 for a mode above 3.
void ShadowLayoutAtlas(const fFragmentShadowLayout& layout, uint32_t& width, uint32_t& height);
// The atlas size as the deferred shadows read it: (w, h, w, h) in modes 0
// and 3, (w, h, 0, 0) in modes 1 and 2, zero otherwise.
Vec4 ShadowLayoutSize(const fFragmentShadowLayout& layout);
// Tile i's texel origin; false past the layout's cascades.
bool ShadowLayoutTileOrigin(const fFragmentShadowLayout& layout, uint32_t i, uint32_t& x, uint32_t& y);
// Tile i's half extent (hu, hv) and centre (mu, mv) in atlas units, the
// centre moved by half an atlas texel; past the cascades the centre is the
// largest float.
void ShadowLayoutTileExtent(const fFragmentShadowLayout& layout, uint32_t i, float& hu, float& hv, float& mu,
                            float& mv);

// The unit light direction (a direction that cannot be normalised becomes
// (0, 0, 1)) and the light's right and up axes.
void DirectionalShadowBasis(const Vec4& direction, Vec4& d, Vec4& right, Vec4& up);

// Room of a view's culling volume.
constexpr uint32_t kCasterPlanes = 12;
constexpr uint32_t kCasterPoints = 18;

// The volume against which a cascade's casters are culled: the slice's view
// swept towards the light, bounded on the light's side by the plane through
// the caster camera's position. With `clip` the slice is first cut by the
// clip plane (n, w), keeping n.p - w < 0; a cut that needs more than the
// room above keeps the uncut slice. `out` must point at storage for
// kCasterPlanes planes and kCasterPoints points.
void BuildCasterFrustum(f3dxCamera& slice, const f3dxCamera& caster, const Vec4& clipPlane, bool clip,
                        f3dxFrustum& out);

// One record per shadow-casting light of a node. Directional records use
// the four cascade nodes and the layout; spot records the first node and
// the level; box records the first node and the texel count.
struct fFragmentShadowRecord {
  fFragmentLight* light = nullptr;
  fFragmentShadowBox* box = nullptr;
  fFragmentRenderNode* nodes[4] = {};
  fFragmentShadowLayout layout;
  uint16_t level = 0;
  uint32_t texels = 0;
};
