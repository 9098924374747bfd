// Per-object vertex constants of the draw context: fixed registers rather
// than effect parameters, written into the device's vertex constant shadow
// and uploaded block by block. Register map: c0-c4 object registers, c8-c15
// the two world x view-projection transforms, c16 the palette's index scale
// and offset, c17 on the world columns or the bone palette. Everything that
// reaches lighting is relative to the camera BeginView kept, so the shaders
// never see large world coordinates.
#include <xmmintrin.h>

#include "core/device/f3dDevice.h"
#include "core/fFragment/fFragmentDrawContext.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fRotation.h"

namespace {

constexpr uint32_t kFirstWorldRegister = 8;
constexpr uint32_t kPaletteRegister = 16;

// The first `rows` rows of the transpose of m into consecutive registers.
void StoreTransposed(float (*to)[4], const Matrix44& m, uint32_t rows) {
  __m128 r0 = m.row[0].m(), r1 = m.row[1].m(), r2 = m.row[2].m(), r3 = m.row[3].m();
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  const __m128 t[4] = {r0, r1, r2, r3};
  for (uint32_t i = 0; i < rows; ++i) _mm_storeu_ps(to[i], t[i]);
}

// m with its translation made relative to p (the fourth component kept).
Matrix44 CameraRelative(const Matrix44& m, const Vec4& p) {
  Matrix44 r = m;
  r.row[3].x -= p.x;
  r.row[3].y -= p.y;
  r.row[3].z -= p.z;
  return r;
}

// Row-vector product a x b.
Matrix44 Product(const Matrix44& a, const Matrix44& b) {
  Matrix44 r;
  for (int i = 0; i < 4; ++i) r.row[i] = Mat44TransformVec4(a.row[i], b);
  return r;
}

// A bone's skinning matrix: its axes taken as directions through w, its
// position as a point.
Matrix44 Skinning(const Matrix44& bone, const Matrix44& w) {
  Matrix44 s;
  for (int j = 0; j < 3; ++j) s.row[j] = Mat44TransformDir(bone.row[j], w);
  s.row[3] = Mat44TransformPoint(bone.row[3], w);
  return s;
}

}  // namespace

void fFragmentDrawContext::SetWorldMatrices(const Matrix44& world, const Matrix44& previousWorld) {
  if (!m_device) return;
  // The current view's camera when a pass is being drawn (a depth-bias step
  // may have changed its projection since BeginView), else BeginView's rows.
  Matrix44 vp;
  fFragmentView* view = m_layer ? m_layer->CurrentView() : nullptr;
  if (view) {
    if (view->camera.dirty & f3dxCamera::kDirtyViewProjection) view->camera.UpdateViewProjection();
    vp = view->camera.viewProjection;
  } else {
    Matrix44 kept;
    for (int i = 0; i < 4; ++i) kept.row[i] = m_viewProjection[i];
    StoreTransposed(reinterpret_cast<float(*)[4]>(&vp.row[0].x), kept, 4);
  }
  const Vec4 p = CameraPosition();
  float(*c)[4] = m_device->m_vsFloat;
  StoreTransposed(c + 8, Product(world, vp), 4);
  StoreTransposed(c + 12, Product(previousWorld, vp), 4);
  c[16][0] = c[16][1] = c[16][2] = c[16][3] = 0.0f;
  StoreTransposed(c + 17, CameraRelative(world, p), 3);
  StoreTransposed(c + 20, CameraRelative(previousWorld, p), 3);
  if (IDirect3DDevice9* d3d = m_device->Device())
    d3d->SetVertexShaderConstantF(kFirstWorldRegister, c[kFirstWorldRegister], 15);
}

void fFragmentDrawContext::SetBoneMatrices(const Matrix44& world, const Matrix44& previousWorld,
                                           const Matrix44* bones, const Matrix44* previousBones,
                                           const uint8_t* indexTable, uint32_t count, uint32_t first) {
  if (!m_device || !bones) return;
  const uint32_t limit = GetMaxBonesPerBatch();
  if (count > limit) {
    // More would run past the constant file.
    ReportMessage(kReportError, nullptr,
                  TempFormat("a batch of %u bones is cut to the %u a batch holds", count, limit), "fFragment", 0,
                  __FILE__, __LINE__, __func__);
    count = limit;
  }
  const bool previous = m_previousFrameBones && previousBones;
  const uint32_t k = m_previousFrameBones ? 6 : 3;
  const Vec4 p = CameraPosition();
  float(*c)[4] = m_device->m_vsFloat;
  c[16][0] = 255.0f * float(k);
  c[16][1] = 0.5f - float(k) * float(first);
  c[16][2] = c[16][3] = 0.0f;
  const Matrix44 w = CameraRelative(world, p);
  const Matrix44 wp = m_previousFrameBones ? CameraRelative(previousWorld, p) : w;
  float(*to)[4] = c + 17;
  for (uint32_t i = first; i < first + count; ++i, to += k) {
    const uint32_t b = indexTable ? indexTable[i] : i;
    StoreTransposed(to, Skinning(bones[b], w), 3);
    if (m_previousFrameBones) StoreTransposed(to + 3, Skinning(previous ? previousBones[b] : bones[b], wp), 3);
  }
  if (IDirect3DDevice9* d3d = m_device->Device())
    d3d->SetVertexShaderConstantF(kPaletteRegister, c[kPaletteRegister], k * count + 1);
}

void fFragmentDrawContext::CommitObjectConstants() {
  if (!m_device) return;
  for (uint32_t i = 0; i < 5; ++i) _mm_storeu_ps(m_device->m_vsFloat[i], m_objectRegisters[i].m());
  if (IDirect3DDevice9* d3d = m_device->Device()) d3d->SetVertexShaderConstantF(0, m_device->m_vsFloat[0], 5);
  m_objectRegistersDirty = false;
}

void fFragmentDrawContext::SetObjectRegister(uint32_t index, const Vec4& value) {
  if (index >= 5) return;
  m_objectRegisters[index] = value;
  m_objectRegistersDirty = true;
}

void fFragmentDrawContext::ResetObjectConstants() {
  m_objectRegisters[0] = {1.0f, 1.0f, 1.0f, 1.0f};
  m_objectRegisters[1] = {16.0f, 16.0f, 0.0f, 0.0f};
  m_objectRegisters[2] = {16.0f, 16.0f, 0.0f, 0.0f};
  m_objectRegistersDirty = true;
  const Matrix44 identity = Mat44Identity();
  SetWorldMatrices(identity, identity);
  if (m_objectRegistersDirty) CommitObjectConstants();
}
