// The particle render pass on a recording software device: the shared
// buffers, which buffer each emitter's quads go to and the draws they give,
// the quads' corners and texture coordinates, what is listed for the view,
// the pixels of one emitter drawn with a plain material technique, and the
// 3D level's snow depth pass drawing one flake.
#include "Code/world/ParticleRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Code/Game/Camera.h"
#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentRenderGraph.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderObserver.h"
#include "core/fFragment/fFragmentSceneStage.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fName.h"
#include "core/runtime/fReport.h"
#include "effects/particle_plain.fxb.h"
#include "effects/q3_snowDW.fxb.h"
#include "platform/d3d9/d3d9Test.h"
#include "tests/Code/world/ParticleTestRecords.h"
#include "tests/support/TestDevice.h"

using namespace particletest;

namespace {

constexpr uint32_t kSize = 16;

class NoObserver final : public fFragmentRenderObserver {
 public:
  void ViewDrawn(fFragmentView*) override {}
  void NodeBegin(fFragmentNode*) override {}
  void NodeEnd(fFragmentNode*) override {}
  void BucketBegin(fFragmentBucket*) override {}
  void BucketEnd(fFragmentBucket*) override {}
};

struct IndexedDraw {
  uint64_t type, baseVertex, minIndex, vertices, startIndex, primitives;
  bool operator==(const IndexedDraw&) const = default;
};

// A layer (without an effect archive: nothing is drawn through it), the
// scene stage particles list into, one view looking along +z from z = -10,
// and the particle buffers made as the application makes them.
class ParticleRender : public ParticleTest {
 protected:
  void SetUp() override {
    ParticleTest::SetUp();
    saved = ReportGetDisplay();
    ReportSetDisplay({[] { return false; }, [](const char*, const char*, uint32_t) -> int32_t { return 5; }});
    InitSharedNameTable();
    d3d9SetRasterisation(true);
    d3dSystem = f3dSystem::Create();
    ASSERT_NE(d3dSystem, nullptr);
    d3d9SetRecordingDevices(true);
    device = d3dSystem->CreateDevice(0, nullptr, DeviceTestParams(kSize, kSize), nullptr, false);
    d3d9SetRecordingDevices(false);
    ASSERT_NE(device, nullptr);
    context = f3dxContext::Create(device, 65536);
    layer = new fFragmentRenderLayer(&observer, device, context, "EffectsBinary\\", "C:\\no\\such\\Effects.arc", 1,
                                     4, 0);
    graph = new fFragmentRenderGraph(layer);
    layer->AddGraph(graph);
    stage = new fFragmentSceneStage(layer);
    view = new fFragmentView(graph);
    f3dxCamera& camera = view->cullingCamera;
    camera.position = {0, 0, -10, 1};
    camera.nearDistance = 1;
    camera.farDistance = 100;
    camera.aspect = 1;
    camera.fieldOfView = 1;
    camera.projectionMode = f3dxCamera::kPerspective;
    camera.UpdateFrustum();
    view->cullingFrustum.Assign(camera.frustum);

    SetParticleRenderStage(stage);
    InitParticleVertexDecl(device);
    InitParticleIndexBuffer(device);
    effect = EffectLoad(context, kEffect_particle_plain, kEffect_particle_plainSize, false, nullptr);
    ASSERT_NE(effect, nullptr);
  }
  void TearDown() override {
    ParticleTest::TearDown();  // the emitters and their renderables first
    ShutdownParticleIndexBuffer();
    ShutdownParticleVertexDecl();
    if (effect) effect->Release();
    delete view;
    delete stage;
    if (layer) layer->RemoveGraph(graph);
    delete graph;
    delete layer;
    if (context) context->Release();
    if (device) device->Release();
    if (d3dSystem) d3dSystem->Release();
    ReleaseSharedNameTable();
    ReportSetDisplay(saved);
  }
  // `count` particles of size 1 at rest at `at`, made by a burst and aged 0.1 s.
  ParticleEffect* Burst(int32_t count, int32_t capacity, Vec4 at = {0, 0, 0, 0},
                        std::vector<ParticleParamRecord> more = {}) {
    std::vector<ParticleParamRecord> records = {
        Int("NumParticles", capacity), Int("Trigger", count),       Float("Lifetime", 100),
        Float("InitialSpeedMin", 0),   Float("InitialSpeedMax", 0), Vec("EmitterPos", at.x, at.y, at.z)};
    records.insert(records.end(), more.begin(), more.end());
    return Make(records);
  }
  std::vector<fFragmentObject*> Listed() {
    std::vector<fFragmentObject*> out;
    auto* data = static_cast<fFragmentGeometryViewData*>(view->StageData(stage->Slot()));
    if (data)
      for (const fFragmentDrawEntry& e : data->DrawList()) out.push_back(e.object);
    return out;
  }
  // The emitters' quads drawn as the pipeline would, with the plain technique.
  std::vector<IndexedDraw> DrawAll() {
    device->BeginScene();
    device->SetRenderTarget(0, device->BackBuffer());
    const f3dViewport full = {0, 0, kSize, kSize, 0.0f, 1.0f};
    device->SetViewport(&full);
    device->Clear(0x1, 0xFF0000FFu, 1.0f, 0);
    d3d9ClearRecordedCalls(device->Device());
    context->SetCurrent(effect, uint32_t(EffectFindTechnique(effect, "main")));
    EXPECT_TRUE(EffectApplyPass(effect, 0));
    for (EffectPtr& e : effects) {
      e->Emitter()->Renderable().Setup(device);
      e->Emitter()->Renderable().Draw(device);
    }
    device->EndScene();
    std::vector<IndexedDraw> draws;
    for (const d3d9Call& c : *d3d9RecordedCalls(device->Device()))
      if (std::string(c.name) == "DrawIndexedPrimitive")
        draws.push_back({c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5]});
    return draws;
  }
  std::vector<ParticleVertex> SharedVertices(uint32_t count) {
    f3dVertexBuffer* buffer = ParticleQuadBuffer::Buffer();
    auto* data = static_cast<const ParticleVertex*>(buffer->Lock(0, count, kF3dLockRead));
    std::vector<ParticleVertex> out;
    if (data) out.assign(data, data + count);
    buffer->Unlock();
    return out;
  }

  ReportDisplay saved{};
  NoObserver observer;
  f3dSystem* d3dSystem = nullptr;
  f3dDevice* device = nullptr;
  f3dxContext* context = nullptr;
  fFragmentRenderLayer* layer = nullptr;
  fFragmentRenderGraph* graph = nullptr;
  fFragmentSceneStage* stage = nullptr;
  fFragmentView* view = nullptr;
  f3dxEffect* effect = nullptr;
};

}  // namespace

TEST_F(ParticleRender, StartUpMakesTheDeclarationAndTheSharedBuffersOfFiveHundredQuads) {
  ASSERT_NE(ParticleVertexDeclaration(), nullptr);
  EXPECT_EQ(ParticleVertexDeclaration()->Stride(), 24);
  ASSERT_NE(ParticleQuadBuffer::Buffer(), nullptr);
  EXPECT_EQ(ParticleQuadBuffer::Buffer()->Count(), 2000u);
  f3dIndexBuffer* indices = ParticleIndexBuffer();
  ASSERT_NE(indices, nullptr);
  ASSERT_EQ(indices->Count(), 3000u);
  auto* i16 = static_cast<const uint16_t*>(indices->Lock(0, 3000, kF3dLockRead));
  ASSERT_NE(i16, nullptr);
  const uint16_t first[12] = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(i16[i], first[i]) << i;
  EXPECT_EQ(i16[2999], 4 * 499 + 3);
  indices->Unlock();

  ShutdownParticleIndexBuffer();
  EXPECT_EQ(ParticleIndexBuffer(), nullptr);
  EXPECT_EQ(ParticleQuadBuffer::Buffer(), nullptr);
  ShutdownParticleVertexDecl();
  EXPECT_EQ(ParticleVertexDeclaration(), nullptr);
  EXPECT_EQ(ParticleRenderStage(), nullptr);
}

TEST_F(ParticleRender, EmittersShareTheBufferUntilOneDoesNotFitAndThatOneDrawsFromItsOwn) {
  for (int i = 0; i < 3; ++i) Burst(200, 200);
  system->Advance(0.1f);
  system->Render(view);
  const int32_t firsts[3] = {0, 800, -1};
  for (int i = 0; i < 3; ++i) {
    const ParticleRenderable& r = effects[size_t(i)]->Emitter()->Renderable();
    EXPECT_EQ(r.Quads(), 200) << i;
    EXPECT_EQ(r.FirstVertex(), firsts[i]) << i;
    EXPECT_EQ(r.OwnBuffer() != nullptr, i == 2) << i;
  }
  EXPECT_EQ(ParticleQuadBuffer::Used(), 400);
  EXPECT_TRUE(ParticleQuadBuffer::Closed());
  EXPECT_EQ(device->LockedBufferCount(), 0u) << "every lock was closed";
  EXPECT_EQ(Listed().size(), 3u);
  EXPECT_EQ(ParticleIndexBuffer()->Count(), 3000u) << "200 quads fit the shared indices";

  const std::vector<IndexedDraw> expected = {
      {4, 0, 0, 800, 0, 400}, {4, 800, 0, 800, 0, 400}, {4, 0, 0, 800, 0, 400}};
  EXPECT_EQ(DrawAll(), expected);
}

TEST_F(ParticleRender, AnEmitterBeyondTheSharedBufferGrowsTheIndexBufferToItsCapacity) {
  ParticleEffect* e = Burst(600, 1000);
  system->Advance(0.1f);
  system->Render(view);
  const ParticleRenderable& r = e->Emitter()->Renderable();
  EXPECT_EQ(r.FirstVertex(), -1);
  ASSERT_NE(r.OwnBuffer(), nullptr);
  EXPECT_EQ(r.OwnBuffer()->Count(), 4000u);
  EXPECT_EQ(ParticleIndexBuffer()->Count(), 6000u);
  EXPECT_EQ(ParticleQuadBuffer::Used(), 0);
  EXPECT_FALSE(ParticleQuadBuffer::Closed()) << "nothing went into the shared buffer";
  EXPECT_EQ(DrawAll(), (std::vector<IndexedDraw>{{4, 0, 0, 2400, 0, 1200}}));
}

TEST_F(ParticleRender, DefaultQuadsLieInTheXYPlaneOverTheTopLeftCell) {
  Burst(1, 4, {1, 2, 3, 0});
  system->Advance(0.1f);
  system->Render(view);
  const std::vector<ParticleVertex> v = SharedVertices(4);
  ASSERT_EQ(v.size(), 4u);
  const struct {
    float x, y, u, v;
  } corners[4] = {{0.5f, 1.5f, 0, 1.0f / 16}, {0.5f, 2.5f, 0, 0}, {1.5f, 1.5f, 1.0f / 16, 1.0f / 16},
                  {1.5f, 2.5f, 1.0f / 16, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(v[size_t(i)].x, corners[i].x) << i;
    EXPECT_FLOAT_EQ(v[size_t(i)].y, corners[i].y) << i;
    EXPECT_FLOAT_EQ(v[size_t(i)].z, 3) << i;
    EXPECT_FLOAT_EQ(v[size_t(i)].u, corners[i].u) << i;
    EXPECT_FLOAT_EQ(v[size_t(i)].v, corners[i].v) << i;
    EXPECT_EQ(v[size_t(i)].colour, State(effects[0].get()).At(0).colour) << i;
  }
}

TEST_F(ParticleRender, AnimationFramesLieSideBySideAlongU) {
  ParticleEffect* e = Burst(4, 4, {0, 0, 0, 0},
                            {Vec("UVTopLeft", 0, 1, 0), Vec("UVBottomRight", 4, 0, 0), Int("AnimationFrames", 4)});
  system->Advance(0.1f);
  system->Render(view);
  const std::vector<ParticleVertex> v = SharedVertices(16);
  ASSERT_EQ(v.size(), 16u);
  std::vector<bool> seen(4, false);
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t f = State(e).At(k).frame;
    ASSERT_LT(f, 4);
    seen[size_t(f)] = true;
    EXPECT_FLOAT_EQ(v[size_t(4 * k)].u, float(f) / 16) << k;
    EXPECT_FLOAT_EQ(v[size_t(4 * k + 3)].u, float(f + 1) / 16) << k;
    EXPECT_FLOAT_EQ(v[size_t(4 * k)].v, 1.0f / 16) << k;
    EXPECT_FLOAT_EQ(v[size_t(4 * k + 3)].v, 0) << k;
  }
  EXPECT_EQ(seen, std::vector<bool>(4, true));
}

TEST_F(ParticleRender, EmptyAndCulledEmittersAddNothingToTheView) {
  ParticleEffect* empty = Make({Int("Stopped", 1)});
  ParticleEffect* culled = Burst(3, 3, {0, 1000, 0, 0});
  ParticleEffect* shown = Burst(2, 2);
  system->Advance(0.1f);
  ASSERT_EQ(State(empty).Count(), 0);
  system->Render(view);
  EXPECT_EQ(Listed(), (std::vector<fFragmentObject*>{&shown->Emitter()->Renderable()}));
  EXPECT_EQ(empty->Emitter()->Renderable().Quads(), 0);
  EXPECT_EQ(culled->Emitter()->Renderable().Quads(), 0);
  EXPECT_EQ(ParticleQuadBuffer::Used(), 2) << "no quad was written for the others";
  EXPECT_EQ(shown->Emitter()->Renderable().FirstVertex(), 0);
}

TEST_F(ParticleRender, OneEmitterDrawnWithAPlainMaterialCoversItsQuadsPixels) {
  // One red quad of size 1 at the origin: clip space -0.5..0.5, pixels 4..11 of 16.
  Burst(1, 1, {0, 0, 0.5f, 0}, {Colour("StartColour", 0xFFFF0000u), Colour("EndColour", 0xFFFF0000u)});
  system->Advance(0.1f);
  system->Render(view);
  ASSERT_EQ(DrawAll().size(), 1u);
  std::vector<uint8_t> rgba;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9ReadSurfaceRGBA(device->BackBuffer()->Surface(), rgba, w, h));
  ASSERT_EQ(w, kSize);
  for (uint32_t y = 0; y < kSize; ++y)
    for (uint32_t x = 0; x < kSize; ++x) {
      const bool inside = x >= 4 && x < 12 && y >= 4 && y < 12;
      const uint8_t* p = &rgba[4 * (y * kSize + x)];
      const uint32_t got = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      EXPECT_EQ(got, inside ? 0xFF0000u : 0x0000FFu) << x << "," << y;
    }
}

// The first match of Tumble, Animated, Spin and Facing picks the quad's axes
// A and B; the corner p3 lies at c + A + B. The camera's R is +z and U is +x.
TEST_F(ParticleRender, EachModeBuildsItsQuadFromItsOwnAxes) {
  auto camera = std::make_unique<Camera>(0);
  camera->right = {0, 0, 1, 0};
  camera->up = {1, 0, 0, 0};
  using Corner = std::function<Vec4(const Particle&)>;
  const auto spin = [](const Particle& p) {
    const float c = std::cos(p.angle), s = std::sin(p.angle);
    return Vec4{0.5f * (s + c), 0, 0.5f * (c - s), 0};
  };
  const auto tumble = [](const Particle& p) {
    return Vec4{0.5f * (p.tumble->xImage.x + p.tumble->yImage.x), 0.5f * (p.tumble->xImage.y + p.tumble->yImage.y),
                0.5f * (p.tumble->xImage.z + p.tumble->yImage.z), 0};
  };
  const struct {
    const char* what;
    std::vector<ParticleParamRecord> records;
    Corner corner;
  } cases[] = {
      {"facing +z", {}, [](const Particle&) { return Vec4{0.5f, 0.5f, 0, 0}; }},
      {"facing +x", {Vec("InitialFacingDirection", 3, 0, 0)}, [](const Particle&) { return Vec4{0, -0.5f, 0.5f, 0}; }},
      {"animated", {Int("AnimationFrames", 2)}, [](const Particle&) { return Vec4{0.5f, 0, 0.5f, 0}; }},
      {"spin", {Float("SpinMax", 2)}, spin},
      {"spin over facing", {Float("SpinMax", 2), Int("AnimationFrames", 1)}, spin},
      {"animated over spin", {Float("SpinMax", 2), Int("AnimationFrames", 3)},
       [](const Particle&) { return Vec4{0.5f, 0, 0.5f, 0}; }},
      {"tumble over animated", {Float("RotSpeed3D", 1), Int("AnimationFrames", 2)}, tumble},
  };
  for (const auto& c : cases) {
    ParticleEffect* e = Burst(1, 1, {0, 0, 0, 0}, c.records);
    system->Advance(0.3f);
    system->Render(view);
    ASSERT_EQ(e->Emitter()->Renderable().FirstVertex(), 0) << c.what;
    const std::vector<ParticleVertex> v = SharedVertices(4);
    ASSERT_EQ(v.size(), 4u);
    const Particle& p = State(e).At(0);
    ASSERT_TRUE(std::string(c.what).find("tumble") == std::string::npos || p.tumble) << c.what;
    const Vec4 corner = c.corner(p);
    EXPECT_NEAR(v[3].x - p.position.x, corner.x, 2e-3f) << c.what;
    EXPECT_NEAR(v[3].y - p.position.y, corner.y, 2e-3f) << c.what;
    EXPECT_NEAR(v[3].z - p.position.z, corner.z, 2e-3f) << c.what;
    EXPECT_NEAR(v[0].x - p.position.x, -corner.x, 2e-3f) << c.what;
    EXPECT_NEAR(v[0].z - p.position.z, -corner.z, 2e-3f) << c.what;
    system->RemoveEmitter(e->Emitter());  // one emitter in the shared buffer at a time
  }
}

TEST_F(ParticleRender, EveryAnimationFrameUpToTheLimitHasItsOwnCell) {
  // 200 frames of one cell each: frames past 127 keep their own coordinates.
  ParticleEffect* e = Burst(200, 200, {0, 0, 0, 0},
                            {Vec("UVTopLeft", 0, 1, 0), Vec("UVBottomRight", 200, 0, 0), Int("AnimationFrames", 200)});
  system->Advance(0.1f);
  system->Render(view);
  const std::vector<ParticleVertex> v = SharedVertices(800);
  ASSERT_EQ(v.size(), 800u);
  int32_t high = 0;
  for (int32_t k = 0; k < 200; ++k) {
    const int32_t f = State(e).At(k).frame;
    high += f >= 128;
    EXPECT_FLOAT_EQ(v[size_t(4 * k)].u, float(f) / 16) << k;
    EXPECT_FLOAT_EQ(v[size_t(4 * k + 3)].u, float(f + 1) / 16) << k;
  }
  EXPECT_EQ(high, 72);
}

namespace {

// The 3D level's snow depth pass (archive member "q3_snowDW") on the same
// device: one flake quad into an R32F target with a depth buffer.
class SnowDepthPass : public ParticleRender {
 protected:
  static constexpr uint32_t kPicture = 8;  // texels a side: one per pixel of the quad
  static constexpr float kCleared = 1.0f;  // the target's red before the flake
  static constexpr float kW = 2.0f;        // the flake's clip w

  void SetUp() override {
    ParticleRender::SetUp();
    // Loaded as an include, so that its global is among its parameters and
    // the matrix can be set through it, as the globals effect sets it in the game.
    snow = EffectLoad(context, kEffect_q3_snowDW, kEffect_q3_snowDWSize, true, nullptr);
    ASSERT_NE(snow, nullptr);
    const f3dxEffectParameter* toClip = EffectFindParameter(snow, nullptr, "gWorldToClipMatrix", true);
    ASSERT_NE(toClip, nullptr);
    // Clip (x, y, z / 2, z): a flake at z = 2 has w 2 and depth 0.5.
    const float rows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 1, 0};
    EffectSetParameterValue(snow, toClip, rows);

    picture = device->CreateTexture(kF3dFormatA8R8G8B8, kPicture, kPicture, 1, 0);
    ASSERT_NE(picture, nullptr);
    f3dSurface* level = picture->GetSurface(0, 0);
    ASSERT_NE(level, nullptr);
    const f3dLockResult lock = level->Lock(nullptr, 3);
    ASSERT_NE(lock.data, nullptr);
    for (uint32_t y = 0; y < kPicture; ++y)
      for (uint32_t x = 0; x < kPicture; ++x) {
        const uint32_t texel = uint32_t(Alpha(x, y)) << 24 | 0xFFFFFFu;
        std::memcpy(static_cast<uint8_t*>(lock.data) + y * lock.pitch + 4 * x, &texel, 4);
      }
    level->Unlock();
    level->Release();
    const f3dxEffectParameter* base = EffectFindParameter(snow, nullptr, "t_base", false);
    ASSERT_NE(base, nullptr);
    EffectSetParameterObject(snow, base, picture);

    target = device->CreateSurface(kF3dFormatR32f_In32, 0, kSize, kSize, kF3dUsageRenderTarget);
    depth = device->CreateSurface(kF3dFormatD24unS8u_In32, 0, kSize, kSize, kF3dUsageDepthStencil);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(depth, nullptr);
    quad = device->CreateVertexBuffer(ParticleVertexDeclaration(), 4, 0);
    ASSERT_NE(quad, nullptr);
  }
  void TearDown() override {
    if (quad) quad->Release();
    if (depth) depth->Release();
    if (target) target->Release();
    if (snow) snow->Release();
    if (picture) picture->Release();
    ParticleRender::TearDown();
  }
  // The flake's picture: opaque in the middle 4 x 4 texels, alpha 0.6 in a
  // ring about them out to 3 texels from the middle, clear beyond (the corners).
  static uint8_t Alpha(uint32_t x, uint32_t y) {
    const float dx = float(x) + 0.5f - kPicture / 2.0f, dy = float(y) + 0.5f - kPicture / 2.0f;
    const float d2 = dx * dx + dy * dy;
    return d2 <= 4.5f ? 0xFF : d2 <= 9.0f ? 0x99 : 0x00;
  }
  // One flake of colour alpha `fade` over clip x, y -0.5..0.5 (pixels 4..11),
  // drawn after both targets are cleared. Pixel centres lie on whole pixel
  // coordinates, so coordinates shifted half a texel put each pixel on its
  // own texel's centre.
  void DrawFlake(uint8_t fade) {
    const uint32_t colour = uint32_t(fade) << 24 | 0xFFFFFFu;
    const float lo = 0.5f / kPicture, hi = 1.0f + lo;
    const ParticleVertex corners[4] = {{-1, 1, kW, colour, lo, lo},
                                       {1, 1, kW, colour, hi, lo},
                                       {-1, -1, kW, colour, lo, hi},
                                       {1, -1, kW, colour, hi, hi}};
    void* to = quad->Lock(0, 4, kF3dLockWrite);
    ASSERT_NE(to, nullptr);
    std::memcpy(to, corners, sizeof corners);
    quad->Unlock();
    ASSERT_TRUE(device->BeginScene());
    device->SetRenderTarget(0, target);
    device->SetDepthStencilSurface(depth);
    const f3dViewport full = {0, 0, kSize, kSize, 0.0f, 1.0f};
    device->SetViewport(&full);
    device->Clear(0x01 | 0x10, 0xFFFFFFFFu, 1.0f, 0);  // red kCleared, depth 1
    context->SetCurrent(snow, uint32_t(EffectFindTechnique(snow, "main")));
    ASSERT_TRUE(EffectApplyPass(snow, 0));
    device->SetStreamSource(0, quad, 0, ParticleVertexDeclaration());
    device->DrawPrimitive(kF3dTriangleStrip, 2, 0);
    device->EndScene();
  }

  f3dxEffect* snow = nullptr;
  f3dTexture* picture = nullptr;
  f3dSurface* target = nullptr;
  f3dSurface* depth = nullptr;
  f3dVertexBuffer* quad = nullptr;
};

}  // namespace

// Near flakes once showed as dark squares after depth of field: only where
// the picture's alpha times the fade is at least one half does the flake
// write its w (and its depth); its clear corners, the faint part of a faded
// flake and all of a flake faded below one half leave the targets cleared.
TEST_F(SnowDepthPass, WritesOnlyWhereTheFlakeIs) {
  const struct {
    uint8_t fade;
    int32_t written;  // pixels given w: the 0.6 ring's only at full fade
  } cases[] = {{0xFF, 32}, {0xB3, 16}, {0x66, 0}};  // fades 1, 0.7 and 0.4
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(DrawFlake(c.fade));
    std::vector<d3d9Colour> red;
    UINT w = 0, h = 0;
    ASSERT_TRUE(d3d9ReadSurfaceColours(target->Surface(), red, w, h));
    ASSERT_EQ(w, kSize);
    // Row by row, '#' where the target holds w and the depth 0.5, '.' where
    // both are as cleared, '?' for anything else.
    std::string got, expected;
    for (uint32_t y = 0; y < kSize; ++y) {
      for (uint32_t x = 0; x < kSize; ++x) {
        const uint32_t qx = x - 4, qy = y - 4;  // wraps outside the quad
        const bool flake = qx < kPicture && qy < kPicture && float(Alpha(qx, qy)) * float(c.fade) >= 0.5f * 255 * 255;
        expected += flake ? '#' : '.';
        const float r = red[y * kSize + x].r;
        float z = 0;
        ASSERT_TRUE(d3d9ReadDepthStencil(depth->Surface(), x, y, &z, nullptr));
        got += r == kW && std::fabs(z - 0.5f) < 1e-5f ? '#' : r == kCleared && z == 1.0f ? '.' : '?';
      }
      got += '\n';
      expected += '\n';
    }
    EXPECT_EQ(got, expected) << "fade " << int(c.fade);
    EXPECT_EQ(std::count(got.begin(), got.end(), '#'), c.written) << "fade " << int(c.fade);
  }
}
