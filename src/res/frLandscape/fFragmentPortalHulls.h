// The portal effect and the hull drawing of occlusion queries: a query's
// hull is its landscape group's strip in index and vertex buffer 0, drawn
// with the "Portal" technique (depth test, no writes) between the query's
// begin and end.
#pragma once
#include <cstdint>

class f3dDevice;
class f3dQuery;
class f3dVertexDeclaration;
class f3dxContext;
class f3dxEffect;
struct f3dxEffectParameter;
struct fLandscape;

class fFragmentPortalHulls {
 public:
  enum Technique : uint32_t { kPortal, kPortalDebug, kExtrudedHullDebug, kTechniqueCount };
  fFragmentPortalHulls(f3dDevice* device, f3dxContext* context);
  ~fFragmentPortalHulls();
  fFragmentPortalHulls(const fFragmentPortalHulls&) = delete;
  fFragmentPortalHulls& operator=(const fFragmentPortalHulls&) = delete;

  bool Ready() const { return m_effect && m_hullToClip && m_declaration && m_techniques[kPortal] >= 0; }
  int32_t TechniqueIndex(Technique t) const { return m_techniques[t]; }
  f3dVertexDeclaration* Declaration() const { return m_declaration; }
  // Draws group `group` of the landscape with the matrix (row-vector
  // hull-to-clip; transposed into the constants) around the query; false
  // when there is nothing to draw or the effect cannot be applied (the
  // query is then not issued, so it stays unread).
  bool DrawQuery(f3dQuery* query, const fLandscape* landscape, uint32_t group, const float hullToClip[16],
                 Technique technique = kPortal);

 private:
  f3dDevice* m_device;
  f3dxContext* m_context;
  f3dxEffect* m_effect = nullptr;
  f3dxEffectParameter* m_hullToClip = nullptr;
  f3dVertexDeclaration* m_declaration = nullptr;
  int32_t m_techniques[kTechniqueCount] = {-1, -1, -1};
};
