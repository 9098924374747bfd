// The full-screen drawer (see the header).
#include "core/fFragment/fFragmentUtils.h"

#include <cstring>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "effects/fFragmentUtils.fxb.h"

fFragmentUtils::fFragmentUtils(f3dDevice* device, f3dxContext* context) : m_device(device), m_context(context) {
  if (device) {
    const f3dVertexElement elements[2] = {{kF3dFormatR32G32B32f_In32, "position", 0},
                                          {kF3dFormatR32G32f_In32, "texcoord", 0}};
    m_declaration = device->GetVertexDeclaration(elements, 2, 0, -1);
  }
  if (!context) return;
  m_effect = EffectLoad(context, kEffect_fFragmentUtils, kEffect_fFragmentUtilsSize, false, nullptr);
  if (!m_effect) return;
  static const char* const kNames[kUtilsParameterCount] = {"c_clearColour", "c_srcTexture", "c_srcSampler", "c_dotR",
                                                           "c_dotG",        "c_dotB",       "c_dotA"};
  for (uint32_t i = 0; i < kUtilsParameterCount; ++i)
    m_parameters[i] = EffectFindParameter(m_effect, nullptr, kNames[i], true);
}

fFragmentUtils::~fFragmentUtils() {
  if (m_effect) m_effect->Release();
  if (m_declaration) m_declaration->Release();
}

void fFragmentUtils::Triangle(uint32_t width, uint32_t height, fFullScreenVertex out[3]) {
  // The base lies on the bottom edge; u runs 0..1 left to right and v 0..1
  // top to bottom across the visible screen.
  static const fFullScreenVertex kTriangle[3] = {
      {0.0f, 3.0f, 0.5f, 0.5f, -1.0f}, {2.0f, -1.0f, 0.5f, 1.5f, 1.0f}, {-2.0f, -1.0f, 0.5f, -0.5f, 1.0f}};
  const float dx = width && height ? -1.0f / float(width) : 0.0f;
  const float dy = width && height ? 1.0f / float(height) : 0.0f;
  for (int i = 0; i < 3; ++i) {
    out[i] = kTriangle[i];
    out[i].x += dx;
    out[i].y += dy;
  }
}

bool fFragmentUtils::Draw(uint32_t width, uint32_t height) {
  if (!m_device || !m_declaration) return false;
  void* room = m_device->LockDynamicVertices(0, m_declaration, 3);
  if (!room) return false;
  fFullScreenVertex v[3];
  Triangle(width, height, v);
  std::memcpy(room, v, sizeof v);
  m_device->UnlockDynamicVertices(0);
  m_device->DrawPrimitive(kF3dTriangleStrip, 1, 0);
  return true;
}

bool fFragmentUtils::DrawFullScreen(const f3dSurface* target) {
  return target && target->Width() && target->Height() && Draw(target->Width(), target->Height());
}

bool fFragmentUtils::DrawFullScreenUnsized() { return Draw(0, 0); }

bool fFragmentUtils::Apply(uint32_t technique) {
  if (!m_effect || technique >= kUtilsTechniqueCount) return false;
  m_context->SetCurrent(m_effect, technique);
  return EffectApplyPass(m_effect, 0);
}

bool fFragmentUtils::Fill(f3dSurface* target, const float colour[4]) {
  if (!m_effect) return false;
  EffectSetParameterValue(m_effect, m_parameters[kUtilsClearColour], colour);
  return Apply(kUtilsFill) && DrawFullScreen(target);
}

bool fFragmentUtils::Copy(f3dTexture* source, f3dSurface* target, uint32_t technique) {
  if (!m_effect || !source || technique == kUtilsFill) return false;
  EffectSetParameterObject(m_effect, m_parameters[kUtilsSrcTexture], source);
  const bool drawn = Apply(technique) && DrawFullScreen(target);
  // The effect does not keep the texture alive past the copy.
  EffectSetParameterObject(m_effect, m_parameters[kUtilsSrcTexture], nullptr);
  return drawn;
}
