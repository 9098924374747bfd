// Every layout here matches Direct3D's bytes in memory (little-endian words):
// the packed _REV types put the last-named Direct3D channel in the low bits.
#include "platform/d3d9gl/glFormat.h"

#include <iterator>

namespace {

constexpr GLint R = GL_RED, G = GL_GREEN, B = GL_BLUE, A = GL_ALPHA, Z = GL_ZERO, O = GL_ONE;

const glFormat kFormats[] = {
    {D3DFMT_A8R8G8B8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, {R, G, B, A}, false},
    {D3DFMT_X8R8G8B8, GL_RGB8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, {R, G, B, O}, true},
    {D3DFMT_R5G6B5, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, {R, G, B, O}, false},
    {D3DFMT_X1R5G5B5, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, {R, G, B, O}, true},
    {D3DFMT_A1R5G5B5, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, {R, G, B, A}, false},
    {D3DFMT_A4R4G4B4, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, {R, G, B, A}, false},
    {D3DFMT_A2B10G10R10, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, {R, G, B, A}, false},
    {D3DFMT_A2R10G10B10, GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, {R, G, B, A}, false},
    {D3DFMT_A8B8G8R8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, {R, G, B, A}, false},
    {D3DFMT_X8B8G8R8, GL_RGB8, GL_RGBA, GL_UNSIGNED_BYTE, {R, G, B, O}, true},
    {D3DFMT_G16R16, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, {R, G, O, O}, false},
    {D3DFMT_A16B16G16R16, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, {R, G, B, A}, false},
    {D3DFMT_L8, GL_R8, GL_RED, GL_UNSIGNED_BYTE, {R, R, R, O}, false},
    {D3DFMT_A8L8, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, {R, R, R, G}, false},
    {D3DFMT_A8, GL_R8, GL_RED, GL_UNSIGNED_BYTE, {Z, Z, Z, R}, false},
    {D3DFMT_L16, GL_R16, GL_RED, GL_UNSIGNED_SHORT, {R, R, R, O}, false},
    {D3DFMT_V8U8, GL_RG8_SNORM, GL_RG, GL_BYTE, {R, G, O, O}, false},
    {D3DFMT_Q8W8V8U8, GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, {R, G, B, A}, false},
    {D3DFMT_V16U16, GL_RG16_SNORM, GL_RG, GL_SHORT, {R, G, O, O}, false},
    {D3DFMT_Q16W16V16U16, GL_RGBA16_SNORM, GL_RGBA, GL_SHORT, {R, G, B, A}, false},
    {D3DFMT_R16F, GL_R16F, GL_RED, GL_HALF_FLOAT, {R, O, O, O}, false},
    {D3DFMT_G16R16F, GL_RG16F, GL_RG, GL_HALF_FLOAT, {R, G, O, O}, false},
    {D3DFMT_A16B16G16R16F, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, {R, G, B, A}, false},
    {D3DFMT_R32F, GL_R32F, GL_RED, GL_FLOAT, {R, O, O, O}, false},
    {D3DFMT_G32R32F, GL_RG32F, GL_RG, GL_FLOAT, {R, G, O, O}, false},
    {D3DFMT_A32B32G32R32F, GL_RGBA32F, GL_RGBA, GL_FLOAT, {R, G, B, A}, false},
    {D3DFMT_DXT1, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, {R, G, B, A}, false},
    {D3DFMT_DXT3, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, {R, G, B, A}, false},
    {D3DFMT_DXT5, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, {R, G, B, A}, false},
    {D3DFMT_D16_LOCKABLE, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, {R, R, R, O}, false},
    {D3DFMT_D16, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, {R, R, R, O}, false},
    {D3DFMT_D24X8, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, {R, R, R, O}, false},
    {D3DFMT_D24S8, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, {R, R, R, O}, false},
    {D3DFMT_D32, GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, {R, R, R, O}, false},
};

// The sRGB twin of a format's storage, or 0 where it has none here. A8L8 has
// none: GL's two-channel sRGB format would decode its alpha too, so an sRGB
// read of it stays undecoded on this device (the kit reads only 8-bit colour
// and DXT formats as sRGB).
GLenum SrgbStorage(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A8B8G8R8: return GL_SRGB8_ALPHA8;
    case D3DFMT_X8R8G8B8:
    case D3DFMT_X8B8G8R8: return GL_SRGB8;
    case D3DFMT_L8: return epoxy_has_gl_extension("GL_EXT_texture_sRGB_R8") ? GL_SR8_EXT : 0;
    case D3DFMT_DXT1: return GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT;
    case D3DFMT_DXT3: return GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT;
    case D3DFMT_DXT5: return GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT;
    default: return 0;
  }
}

}  // namespace

const glFormat* glFindFormat(D3DFORMAT format, bool srgb) {
  constexpr size_t kCount = std::size(kFormats);
  static glFormat srgbFormats[kCount];
  static bool srgbReady = false;
  for (size_t i = 0; i < kCount; ++i) {
    if (kFormats[i].format != format) continue;
    if (!srgb) return &kFormats[i];
    if (!srgbReady) {
      for (size_t k = 0; k < kCount; ++k) {
        srgbFormats[k] = kFormats[k];
        if (const GLenum twin = SrgbStorage(kFormats[k].format)) srgbFormats[k].internalFormat = twin;
      }
      srgbReady = true;
    }
    return &srgbFormats[i];
  }
  return nullptr;
}

bool glIsDepthFormat(const glFormat& format) {
  return format.layout == GL_DEPTH_COMPONENT || format.layout == GL_DEPTH_STENCIL;
}
