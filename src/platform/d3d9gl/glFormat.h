// How each Direct3D 9 format the kit creates is held in OpenGL: the texture's
// internal format, the upload/readback layout whose bytes equal Direct3D's
// (so locks and copies move bytes unchanged), and the swizzle that gives
// missing channels Direct3D's values. Which formats exist and their sizes
// come from the software device's table (d3d9Format.h), shared by both.
#pragma once
#include <epoxy/gl.h>

#include "platform/d3d9/d3d9Format.h"

struct glFormat {
  D3DFORMAT format;
  GLenum internalFormat;
  GLenum layout;  // glTexImage/glReadPixels format; 0 for block-compressed formats
  GLenum type;
  GLint swizzle[4];  // r, g, b, a sources when sampled
  bool unusedBitsSet;  // X8/X1 formats: Direct3D keeps the unused bits at one
};

// Null for formats the OpenGL device does not hold. With srgb, the entry that
// stores the same bytes in the format's sRGB twin (GL_SRGB8_ALPHA8, the sRGB
// S3TC formats ...), where it has one the context offers; the device reads
// such a texture with or without decoding by its sampler's
// GL_TEXTURE_SRGB_DECODE_EXT, and writes it with or without encoding by
// GL_FRAMEBUFFER_SRGB. Needs a current context.
const glFormat* glFindFormat(D3DFORMAT format, bool srgb = false);
bool glIsDepthFormat(const glFormat& format);
