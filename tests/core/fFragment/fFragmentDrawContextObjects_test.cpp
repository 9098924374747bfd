// Object and bone constants: register dumps of the device's vertex constant
// shadow and the uploads the draw context sends, and a skinned triangle drawn
// on the software device by a shader that reads the palette through a0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dSurface.h"
#include "core/fFragment/fFragmentDrawContext.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fName.h"
#include "platform/d3d9/d3d9Test.h"
#include "tests/core/fFragment/device_fixture.h"

namespace {

Matrix44 Identity() {
  Matrix44 m{};
  m.row[0].x = m.row[1].y = m.row[2].z = m.row[3].w = 1.0f;
  return m;
}

Matrix44 Translation(float x, float y, float z) {
  Matrix44 m = Identity();
  m.row[3] = {x, y, z, 1.0f};
  return m;
}

// A turn about z by `a` (rows are the turned axes), then a move.
Matrix44 TurnZ(float a, float x, float y, float z) {
  Matrix44 m = Translation(x, y, z);
  m.row[0] = {std::cos(a), std::sin(a), 0.0f, 0.0f};
  m.row[1] = {-std::sin(a), std::cos(a), 0.0f, 0.0f};
  return m;
}

Vec4 Times(const Vec4& v, const Matrix44& m) {
  Vec4 r;
  float* o = &r.x;
  for (int c = 0; c < 4; ++c) o[c] = v.x * (&m.row[0].x)[c] + v.y * (&m.row[1].x)[c] + v.z * (&m.row[2].x)[c] + v.w * (&m.row[3].x)[c];
  return r;
}

float Dot(const float* reg, const Vec4& v) { return reg[0] * v.x + reg[1] * v.y + reg[2] * v.z + reg[3] * v.w; }

// A camera at (1, 2, 3) looking along +z, aspect 2.
void PlaceCamera(f3dxCamera& camera) {
  Matrix33 basis;
  basis.R = {1.0f, 0.0f, 0.0f, 0.0f};
  basis.U = {0.0f, 1.0f, 0.0f, 0.0f};
  basis.F = {0.0f, 0.0f, 1.0f, 0.0f};
  camera.SetBasisFromForwardUp(basis);
  camera.position = {1.0f, 2.0f, 3.0f, 1.0f};
  camera.nearDistance = 0.5f;
  camera.farDistance = 100.0f;
  camera.aspect = 2.0f;
  camera.fieldOfView = 1.0f;
  camera.dirty = f3dxCamera::kDirtyAll;
  camera.UpdateViewProjection();
}

using UploadList = std::vector<std::pair<uint64_t, uint64_t>>;

class ObjectConstants : public DeviceLayer {
 protected:
  void SetUp() override {
    d3d9SetRecordingDevices(true);
    DeviceLayer::SetUp();
    d3d9SetRecordingDevices(false);
    MakeLayer({{"GlobalInclude", GlobalIncludeSource()}});
    ASSERT_NE(layer->GlobalsEffect(), nullptr);
    view = new fFragmentView(layer->DefaultGraph());
    PlaceCamera(view->camera);
  }
  void TearDown() override {
    delete view;
    DeviceLayer::TearDown();
  }
  void Begin(bool previousBones) {
    if (previousBones) view->AddKindFlags(4);
    layer->BeginViewSized(view, kWidth, kHeight);
    d3d9ClearRecordedCalls(device->Device());
  }
  const float* Reg(uint32_t r) const { return device->m_vsFloat[r]; }
  std::vector<float> RegV(uint32_t r) const { return {Reg(r), Reg(r) + 4}; }
  // The (start, count) pairs of the constant uploads since Begin.
  UploadList Uploads() {
    UploadList out;
    for (const d3d9Call& c : *d3d9RecordedCalls(device->Device()))
      if (std::strcmp(c.name, "SetVertexShaderConstantF") == 0) out.push_back({c.args[0], c.args[2]});
    return out;
  }
  fFragmentView* view = nullptr;
};


// Bone b moves by (b, 2b, 3b); its previous-frame pose by 100 more in x.
std::vector<Matrix44> Bones(float extra) {
  std::vector<Matrix44> bones;
  for (int b = 0; b < 40; ++b) bones.push_back(Translation(float(b) + extra, 2.0f * b, 3.0f * b));
  return bones;
}

TEST_F(ObjectConstants, BoneBatchesLayTheirPaletteFromC16) {
  struct Case {
    bool previous;
    uint32_t count, first, upload;
    float scale, offset;
  } cases[] = {
      {false, 17, 0, 52, 765.0f, 0.5f},
      {false, 3, 20, 10, 765.0f, -59.5f},
      {true, 8, 0, 49, 1530.0f, 0.5f},
      {true, 2, 3, 13, 1530.0f, -17.5f},
  };
  const std::vector<Matrix44> bones = Bones(0.0f), previous = Bones(100.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " bones from " + std::to_string(c.first));
    delete view;  // a fresh view: its flags only ever gain bits
    view = new fFragmentView(layer->DefaultGraph());
    PlaceCamera(view->camera);
    Begin(c.previous);
    EXPECT_EQ(layer->GetMaxBonesPerBatch(), c.previous ? 8u : 17u);
    // The camera sits at (1, 2, 3): identity world gives a translation of -p.
    layer->SetBoneMatrices(Identity(), Identity(), bones.data(), previous.data(), nullptr, c.count, c.first);
    EXPECT_EQ(Uploads(), (UploadList{{16, c.upload}}));
    EXPECT_EQ(RegV(16), (std::vector<float>{c.scale, c.offset, 0.0f, 0.0f}));
    const uint32_t k = c.previous ? 6 : 3;
    for (uint32_t j = 0; j < c.count; ++j) {
      const float b = float(c.first + j);
      const float* cur = Reg(17 + k * j);
      EXPECT_EQ(std::vector<float>(cur, cur + 12),
                (std::vector<float>{1, 0, 0, b - 1, 0, 1, 0, 2 * b - 2, 0, 0, 1, 3 * b - 3}))
          << "bone " << b;
      if (c.previous) {
        EXPECT_EQ(Reg(20 + k * j)[3], b + 100.0f - 1.0f) << "previous bone " << b;
      }
    }
  }
}

TEST_F(ObjectConstants, TheIndexTablePicksEachEntrysBone) {
  Begin(false);
  const std::vector<Matrix44> bones = Bones(0.0f);
  const uint8_t table[4] = {31, 9, 4, 30};
  layer->SetBoneMatrices(Identity(), Identity(), bones.data(), nullptr, table, 2, 1);
  EXPECT_EQ(Reg(17)[3], 9.0f - 1.0f);
  EXPECT_EQ(Reg(20)[3], 4.0f - 1.0f);
  EXPECT_EQ(RegV(16)[1], 0.5f - 3.0f);
}

TEST_F(ObjectConstants, ABatchAboveTheLimitIsCutWithAReport) {
  Begin(false);
  const std::vector<Matrix44> bones = Bones(0.0f);
  ReportCapture reports;
  layer->SetBoneMatrices(Identity(), Identity(), bones.data(), nullptr, nullptr, 30, 0);
  EXPECT_EQ(Uploads(), (UploadList{{16, 52}}));
  ASSERT_EQ(reports.texts.size(), 1u);
  EXPECT_NE(reports.texts[0].find("30 bones"), std::string::npos) << reports.texts[0];
}

// Turned worlds and bones: the palette takes a model point to its world
// position relative to the camera, the world block to clip space.
TEST_F(ObjectConstants, SkinningColumnsAndWorldTransformsAgreeWithTheDirectProducts) {
  Begin(true);
  const Matrix44 world = TurnZ(0.7f, 5.0f, -1.0f, 9.0f), previousWorld = TurnZ(0.2f, 4.0f, 0.0f, 8.0f);
  const std::vector<Matrix44> bones = {TurnZ(1.1f, 0.5f, 0.25f, -2.0f)}, previous = {TurnZ(0.9f, 0.0f, 1.0f, 0.0f)};
  const Vec4 point = {0.3f, -1.5f, 2.0f, 1.0f};
  const Vec4 camera = {1.0f, 2.0f, 3.0f, 0.0f};
  layer->SetWorldMatrices(world, previousWorld);
  const Matrix44& vp = view->camera.viewProjection;
  const Vec4 clip = Times(Times(point, world), vp), previousClip = Times(Times(point, previousWorld), vp);
  const Vec4 relative = Times(point, world);
  for (int r = 0; r < 4; ++r) {
    EXPECT_NEAR(Dot(Reg(8 + r), point), (&clip.x)[r], 1e-3f) << "c" << 8 + r;
    EXPECT_NEAR(Dot(Reg(12 + r), point), (&previousClip.x)[r], 1e-3f) << "c" << 12 + r;
  }
  EXPECT_EQ(RegV(16), (std::vector<float>{0, 0, 0, 0}));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(Dot(Reg(17 + k), point), (&relative.x)[k] - (&camera.x)[k], 1e-4f);
  EXPECT_EQ(Uploads(), (UploadList{{8, 15}}));
  // The bone call leaves c8-c15 as they are and replaces c16 on.
  const std::vector<float> c8 = RegV(8), c15 = RegV(15);
  layer->SetBoneMatrices(world, previousWorld, bones.data(), previous.data(), nullptr, 1, 0);
  EXPECT_EQ(RegV(8), c8);
  EXPECT_EQ(RegV(15), c15);
  const Vec4 skinned = Times(Times(point, bones[0]), world), before = Times(Times(point, previous[0]), previousWorld);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(Dot(Reg(17 + k), point), (&skinned.x)[k] - (&camera.x)[k], 1e-4f);
    EXPECT_NEAR(Dot(Reg(20 + k), point), (&before.x)[k] - (&camera.x)[k], 1e-4f);
  }
  EXPECT_EQ(Uploads(), (UploadList{{8, 15}, {16, 7}}));
}

TEST_F(ObjectConstants, ObjectRegistersUploadOnCommitAndReset) {
  Begin(false);
  EXPECT_TRUE(layer->ObjectRegistersDirty());
  layer->SetObjectRegister(3, {2.0f, 3.0f, 4.0f, 5.0f});
  layer->SetObjectRegister(1, {7.0f, 7.0f, 7.0f, 7.0f});
  layer->CommitObjectConstants();
  EXPECT_FALSE(layer->ObjectRegistersDirty());
  EXPECT_EQ(RegV(0), (std::vector<float>{1, 1, 1, 1}));
  EXPECT_EQ(RegV(1), (std::vector<float>{7, 7, 7, 7}));
  EXPECT_EQ(RegV(3), (std::vector<float>{2, 3, 4, 5}));
  EXPECT_EQ(Uploads(), (UploadList{{0, 5}}));
  d3d9ClearRecordedCalls(device->Device());
  // Reset: c0-c2 to their defaults, c3 kept, identity worlds.
  layer->ResetObjectConstants();
  EXPECT_EQ(RegV(1), (std::vector<float>{16, 16, 0, 0}));
  EXPECT_EQ(RegV(3), (std::vector<float>{2, 3, 4, 5}));
  EXPECT_EQ(RegV(19), (std::vector<float>{0, 0, 1, -3}));
  EXPECT_EQ(Uploads(), (UploadList{{8, 15}, {0, 5}}));
  EXPECT_FALSE(layer->ObjectRegistersDirty());
}

// ---- the skinned triangle ----

// Each vertex follows the bone its blend index names: the index arrives as
// index / 255, c16 turns it into the register offset from c17 (truncated),
// and the camera-relative result goes to clip space by the lighting matrix.
const char kSkinnedEffect[] = R"(float4 c_colour = 1 0 0 1
float4x4 gLightingToClipMatrix global
rasterstate NoCull
  cull 0
end
depthstencilstate NoDepth
  depth 0
end
vertexshader VS
vs_2_0
dcl_position v0
dcl_blendindices v1
mad r0.x, v1.x, c16.x, c16.y
frc r1.x, r0.x
sub r0.x, r0.x, r1.x
mova a0.x, r0.x
dp4 r2.x, v0, c[a0.x + 17]
dp4 r2.y, v0, c[a0.x + 18]
dp4 r2.z, v0, c[a0.x + 19]
mov r2.w, v0.w
dp4 oPos.x, r2, c68
dp4 oPos.y, r2, c69
dp4 oPos.z, r2, c70
dp4 oPos.w, r2, c71
end
pixelshader PS
ps_2_0
mov oC0, c0
end
technique main
  raster NoCull
  depthstencil NoDepth
  shaders VS PS
  vsfloat 68 gLightingToClipMatrix
  psfloat 0 c_colour
end
)";

struct SkinnedVertex {
  float x, y, z;
  uint8_t index[4];
};

TEST_F(ObjectConstants, ASkinnedTriangleLandsWhereItsBonesPutIt) {
  delete view;
  MakeLayer({{"GlobalInclude", GlobalIncludeSource()}, {"skinned", kSkinnedEffect}});
  view = new fFragmentView(layer->DefaultGraph());
  PlaceCamera(view->camera);
  Begin(false);
  fNameTable* names = SharedNameTable();
  const fName name = names->Intern("skinned", names->Hash("skinned"), false);
  f3dxEffect* effect = layer->FindEffect(name);
  names->Release(name);
  ASSERT_NE(effect, nullptr);
  const f3dVertexElement elements[2] = {{kF3dFormatR32G32B32f_In32, "position", 0}, {59, "blendindices", 0}};
  f3dVertexDeclaration* declaration = device->GetVertexDeclaration(elements, 2, 0, -1);
  ASSERT_NE(declaration, nullptr);
  ASSERT_EQ(declaration->Stride(), sizeof(SkinnedVertex));
  // Bones 5, 6 and 7 of a batch starting at bone 5, one per corner.
  const SkinnedVertex corners[3] = {{0, 0, 0, {5, 0, 0, 0}}, {0, 0, 0, {6, 0, 0, 0}}, {0, 0, 0, {7, 0, 0, 0}}};
  const Matrix44 world = TurnZ(0.3f, 0.5f, 1.5f, 10.0f);
  struct Pose {
    const char* name;
    Matrix44 bones[3];
  } poses[2] = {
      {"spread", {Translation(-3.0f, -2.0f, 0.0f), Translation(2.0f, -1.5f, 0.0f), Translation(0.0f, 2.5f, 1.0f)}},
      {"turned", {TurnZ(0.5f, -1.0f, 0.0f, 0.0f), TurnZ(1.0f, 4.0f, 1.0f, 2.0f), TurnZ(-0.4f, 1.0f, -3.0f, 0.0f)}},
  };
  std::vector<std::vector<uint8_t>> images;
  for (const Pose& pose : poses) {
    SCOPED_TRACE(pose.name);
    std::vector<Matrix44> bones(8, Identity());
    for (int i = 0; i < 3; ++i) bones[5 + i] = pose.bones[i];
    ASSERT_TRUE(device->BeginScene());
    device->SetRenderTarget(0, device->BackBuffer());
    device->Clear(1, 0xFF000000u, 1.0f, 0);
    effect->Context()->SetCurrent(effect, 0);
    ASSERT_TRUE(EffectApplyPass(effect, 0));
    layer->SetBoneMatrices(world, world, bones.data(), nullptr, nullptr, 3, 5);
    auto* v = static_cast<SkinnedVertex*>(device->LockDynamicVertices(0, declaration, 3));
    ASSERT_NE(v, nullptr);
    std::memcpy(v, corners, sizeof corners);
    device->UnlockDynamicVertices(0);
    device->DrawPrimitive(kF3dTriangleList, 1, 0);
    device->EndScene();
    // Where the bones put the corners, through the camera's own matrix.
    float sx[3], sy[3];
    for (int i = 0; i < 3; ++i) {
      const Vec4 clip = Times(Times(Times({0, 0, 0, 1}, pose.bones[i]), world), view->camera.viewProjection);
      sx[i] = (clip.x / clip.w + 1.0f) * 0.5f * kWidth;
      sy[i] = (1.0f - clip.y / clip.w) * 0.5f * kHeight;
    }
    const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sy[1] - sy[0]) * (sx[2] - sx[0]);
    const std::vector<uint8_t> rgba = BackBuffer();
    uint32_t inside = 0, checked = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        // Signed distances of the pixel's sample point from the three edges.
        float nearest = 1e9f;
        bool in = true;
        for (int e = 0; e < 3; ++e) {
          const int a = e, b = (e + 1) % 3;
          const float ex = sx[b] - sx[a], ey = sy[b] - sy[a];
          const float d = ((float(x) - sx[a]) * ey - (float(y) - sy[a]) * ex) / std::sqrt(ex * ex + ey * ey) *
                          (area > 0 ? -1.0f : 1.0f);
          in &= d > 0.0f;
          nearest = std::min(nearest, std::fabs(d));
        }
        if (nearest < 0.05f) continue;  // the fill rule decides these
        ++checked;
        inside += in;
        const uint8_t* p = &rgba[4 * (y * kWidth + x)];
        EXPECT_EQ(p[0], in ? 255 : 0) << x << "," << y;
      }
    EXPECT_GT(inside, 20u);
    EXPECT_GT(checked - inside, 20u);
    images.push_back(rgba);
  }
  EXPECT_NE(images[0], images[1]);
  declaration->Release();
}

}  // namespace
