// The full-screen drawer: one triangle that covers the whole render target,
// with texture coordinates running 0..1 across it, drawn with whatever effect
// pass the caller applied. Every post effect ends in it. The small
// "fFragmentUtils" effect it owns gives the quick fills and copies.
#pragma once
#include <cstdint>

class f3dDevice;
class f3dSurface;
class f3dTexture;
class f3dVertexDeclaration;
class f3dxContext;
class f3dxEffect;
struct f3dxEffectParameter;

// The utilities effect's techniques, by index.
enum fFragmentUtilsTechnique : uint32_t {
  kUtilsFill = 0,        // c_clearColour everywhere
  kUtilsCopy = 1,        // texel for texel
  kUtilsCopySampler = 2, // through the caller's c_srcSampler
  kUtilsDot = 3,         // channel n = dot(source, c_dotR / G / B / A)
  kUtilsCopyScaled = 4,  // bilinear, for targets of another size
  kUtilsAdd = 5,         // adds the source to the target
  kUtilsTechniqueCount
};

enum fFragmentUtilsParameter : uint32_t {
  kUtilsClearColour,
  kUtilsSrcTexture,
  kUtilsSrcSampler,
  kUtilsDotR,
  kUtilsDotG,
  kUtilsDotB,
  kUtilsDotA,
  kUtilsParameterCount
};

// One vertex of the triangle: clip-space position (z 0.5) and texcoord.
struct fFullScreenVertex {
  float x, y, z, u, v;
};
static_assert(sizeof(fFullScreenVertex) == 20, "full-screen vertex");

class fFragmentUtils {
 public:
  fFragmentUtils(f3dDevice* device, f3dxContext* context);
  ~fFragmentUtils();
  fFragmentUtils(const fFragmentUtils&) = delete;
  fFragmentUtils& operator=(const fFragmentUtils&) = delete;

  // The three vertices for a target of the given size, shifted by half a
  // pixel (-1/width, +1/height in clip units) so that each pixel samples the
  // centre of its texel; width or height 0 gives the unshifted triangle.
  static void Triangle(uint32_t width, uint32_t height, fFullScreenVertex out[3]);

  // Draws the triangle for a target of the surface's size with the device's
  // current state; false when nothing was drawn (no surface, no room in the
  // dynamic vertex ring).
  bool DrawFullScreen(const f3dSurface* target);
  // The same triangle without the half-pixel shift.
  bool DrawFullScreenUnsized();

  // Quick work on the bound target: a fill, and a copy of a texture with one
  // of the copy techniques. False when the effect is missing or drew nothing.
  bool Fill(f3dSurface* target, const float colour[4]);
  bool Copy(f3dTexture* source, f3dSurface* target, uint32_t technique = kUtilsCopy);

  f3dxEffect* Effect() const { return m_effect; }
  f3dxEffectParameter* Parameter(uint32_t i) const { return i < kUtilsParameterCount ? m_parameters[i] : nullptr; }
  f3dVertexDeclaration* Declaration() const { return m_declaration; }

 private:
  bool Draw(uint32_t width, uint32_t height);
  bool Apply(uint32_t technique);

  f3dDevice* m_device;
  f3dxContext* m_context;
  f3dVertexDeclaration* m_declaration = nullptr;
  f3dxEffect* m_effect = nullptr;
  f3dxEffectParameter* m_parameters[kUtilsParameterCount] = {};
};
