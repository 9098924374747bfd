// The 2D trail renderer and the sprite batches' draw on a recording software
// device: which records draw and with which texture, the strips' vertices,
// the trails' view from player 0's 2D camera, and the frame's sprites drawn
// in submission order wherever they overlap.
#include "Code/Game/SpriteEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Code/Game/Camera2D.h"
#include "Code/Game/Screen.h"
#include "Code/Game/SpriteRenderer.h"
#include "Code/Game/SubGame.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/fFragment/fTextureResource.h"
#include "core/files/fFileSystem.h"
#include "core/fres/fResHandle.h"
#include "effects/qk2_sprite.fxb.h"
#include "overlay_fixture.h"
#include "platform/d3d9/d3d9Test.h"
#include "tests/support/TestDevice.h"

namespace {

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kBlack = 0xFF000000u;
const Matrix44 kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

class SpriteEffectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system = f3dSystem::Create();
    ASSERT_NE(system, nullptr);
    f3dDeviceParams p = DeviceTestParams(64, 64);
    d3d9SetRecordingDevices(true);
    device = system->CreateDevice(0, nullptr, p, nullptr, false);
    d3d9SetRecordingDevices(false);
    ASSERT_NE(device, nullptr);
    context = f3dxContext::Create(device, 65536);
    ASSERT_NE(context, nullptr);
    FileSystemStart();
    std::filesystem::create_directories("effects/binaries/win32");
    std::ofstream("effects/binaries/win32/qk2_sprite.fxb", std::ios::binary)
        .write(reinterpret_cast<const char*>(kEffect_qk2_sprite), std::streamsize(kEffect_qk2_spriteSize));
    effect = new SpriteEffect(device, context);
    ASSERT_TRUE(effect->HasEffect());
    ASSERT_EQ(SpriteEffect::Get(), effect);
  }
  void TearDown() override {
    FileSystemStop();
    delete effect;
    for (f3dTexture* t : textures) t->Release();
    if (context) context->Release();
    if (device) device->Release();
    if (system) system->Release();
  }
  // A 4 x 4 texture of one colour.
  f3dTexture* Solid(uint32_t argb) {
    f3dTexture* t = device->CreateTexture(kF3dFormatA8R8G8B8, 4, 4, 1, 0);
    EXPECT_NE(t, nullptr);
    if (!t) return nullptr;
    f3dSurface* level = t->GetSurface(0, 0);
    const f3dLockResult lock = level ? level->Lock(nullptr, 3) : f3dLockResult{0, nullptr};
    EXPECT_NE(lock.data, nullptr);
    if (lock.data) {
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) std::memcpy(static_cast<uint8_t*>(lock.data) + y * lock.pitch + 4 * x, &argb, 4);
      level->Unlock();
    }
    if (level) level->Release();
    textures.push_back(t);
    return t;
  }
  // Runs draw inside a scene over a black back buffer and reads the result.
  template <typename Draw>
  std::vector<uint8_t> Frame(Draw draw) {
    EXPECT_TRUE(device->BeginScene());
    device->Clear(0x01, kBlack, 1.0f, 0);
    d3d9ClearRecordedCalls(device->Device());
    draw();
    device->EndScene();
    std::vector<uint8_t> rgba;
    UINT w = 0, h = 0;
    EXPECT_TRUE(d3d9ReadSurfaceRGBA(device->BackBuffer()->Surface(), rgba, w, h));
    EXPECT_EQ(w, 64u);
    return rgba;
  }
  static uint32_t Pixel(const std::vector<uint8_t>& rgba, int x, int y) {
    const uint8_t* p = &rgba[4 * (size_t(y) * 64 + size_t(x))];
    return 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  size_t TextureSetsOf(const f3dTexture* t) const {
    size_t n = 0;
    for (const d3d9Call& c : *d3d9RecordedCalls(device->Device()))
      if (std::strcmp(c.name, "SetTexture") == 0 && c.args[1] == reinterpret_cast<uintptr_t>(t->Texture())) ++n;
    return n;
  }

  GameWorkDir work;
  f3dSystem* system = nullptr;
  f3dDevice* device = nullptr;
  f3dxContext* context = nullptr;
  SpriteEffect* effect = nullptr;
  std::vector<f3dTexture*> textures;
};

// A quad over clip x0..x1, the whole height, as the script trail builds one.
void Quad(TrailDrawRecord* r, float x0, float x1, uint32_t colour) {
  TextureTrail2D::BuildStrip(r, Vec4{x0, 1, 0, 0}, Vec4{x1, 1, 0, 0}, Vec4{x0, -1, 0, 0}, Vec4{x1, -1, 0, 0}, colour,
                             0, 0, 1, 1);
}

TEST_F(SpriteEffectTest, RecordsDrawInOrderSkippingEmptyOnesAndUntexturedWithoutATexture) {
  f3dTexture* unused = Solid(kBlue);
  f3dTexture* red = Solid(kRed);
  fResHandle notLoaded;
  TrailDrawRecord* empty = TextureTrail2D::AddNode(&notLoaded);
  TrailDrawRecord* plain = TextureTrail2D::AddNode(&notLoaded);
  TrailDrawRecord* textured = TextureTrail2D::AddNode(nullptr);
  ASSERT_TRUE(empty && plain && textured);
  EXPECT_EQ(plain->texture, nullptr);  // the handle's texture is not loaded
  empty->texture = unused;
  unused->AddRef();
  textured->texture = red;
  red->AddRef();
  Quad(plain, -1, 0, kGreen);
  Quad(textured, 0, 1, 0xFFFFFFFFu);

  const std::vector<uint8_t> rgba = Frame([&] { effect->Flush(); });
  EXPECT_EQ(d3d9CountCalls(device->Device(), "DrawPrimitive"), 2u);
  EXPECT_EQ(TextureSetsOf(unused), 0u);
  EXPECT_GE(TextureSetsOf(red), 1u);
  EXPECT_EQ(Pixel(rgba, 10, 32), kGreen);  // the vertex colour alone
  EXPECT_EQ(Pixel(rgba, 50, 32), kRed);
  for (TrailDrawRecord* r : {empty, plain, textured}) TextureTrail2D::ReleaseNode(r);
  EXPECT_EQ(effect->Records().Count(), 0u);
}

TEST_F(SpriteEffectTest, AMissingOrUnusableEffectFileIsReported) {
  std::ofstream("effects/binaries/win32/broken.fxb", std::ios::binary) << "not an effect";
  struct Case {
    const char* path;
    const char* report;
  } cases[] = {{"effects\\binaries\\win32\\absent.fxb", "cannot be opened"},
               {"effects\\binaries\\win32\\broken.fxb", "is not a usable effect"}};
  for (const Case& c : cases) {
    GameReportCapture capture;
    SpriteEffect other(device, context, c.path);
    EXPECT_FALSE(other.HasEffect()) << c.path;
    ASSERT_FALSE(capture.texts.empty()) << c.path;
    EXPECT_NE(capture.texts.back().find(c.report), std::string::npos) << capture.texts.back();
    EXPECT_EQ(SpriteEffect::Get(), effect);  // the first renderer stays the process-wide one
  }
}

TEST_F(SpriteEffectTest, ReleasingARecordListedTwiceRemovesBoth) {
  TrailDrawRecord* twice = TextureTrail2D::AddNode(nullptr);
  TrailDrawRecord* other = TextureTrail2D::AddNode(nullptr);
  ASSERT_TRUE(effect->Records().PushBack(twice));
  ASSERT_EQ(effect->Records().Count(), 3u);
  TextureTrail2D::ReleaseNode(twice);
  ASSERT_EQ(effect->Records().Count(), 1u);
  EXPECT_EQ(effect->Records()[0], other);
  TextureTrail2D::ReleaseNode(other);
}

TEST_F(SpriteEffectTest, StripsAreSixVerticesPerQuad) {
  TrailDrawRecord* r = TextureTrail2D::AddNode(nullptr);
  const Vec4 p[4] = {{1, 2, 7, 7}, {3, 4, 7, 7}, {5, 6, 7, 7}, {8, 9, 7, 7}};
  TextureTrail2D::BuildStrip(r, p[0], p[1], p[2], p[3], 0x12345678u, 0.25f, 0.5f, 0.75f, 1.0f);
  const TrailVertex want[6] = {{1, 2, 0x12345678u, 0.25f, 0.5f}, {8, 9, 0x12345678u, 0.75f, 1.0f},
                               {5, 6, 0x12345678u, 0.25f, 1.0f}, {1, 2, 0x12345678u, 0.25f, 0.5f},
                               {3, 4, 0x12345678u, 0.75f, 0.5f}, {8, 9, 0x12345678u, 0.75f, 1.0f}};
  ASSERT_EQ(r->vertices.Count(), 6u);
  EXPECT_EQ(std::memcmp(r->vertices.Items(), want, sizeof want), 0);
  TextureTrail2D::BuildStrip(r, p[0], p[1], p[2], p[3], 0, 0, 0, 0, 0);
  EXPECT_EQ(r->vertices.Count(), 12u);
  TextureTrail2D::ClearStrip(r);
  EXPECT_EQ(r->vertices.Count(), 0u);
  TextureTrail2D::ReleaseNode(r);
}

TEST(SpriteTrailView, PlayerZeroCameraMapsItsVisibleAreaOntoClipSpace) {
  // Without a sub-game the view is the identity.
  Matrix44 m = SpriteEffect::TrailViewMatrix();
  EXPECT_EQ(std::memcmp(&m, &kIdentity, sizeof m), 0);

  Screen* screen = CreateScreen();
  ASSERT_NE(screen, nullptr);
  screen->widthF = 1280.0f, screen->heightF = 720.0f, screen->aspect = 1280.0f / 720.0f;
  SubGame sub;
  Camera2D camera(0);
  struct Case {
    float x, y, zoom;
    float sx, sy, tx, ty;
  } cases[] = {
      {0, 0.5f, 1, 1.125f, 2, 0, -1},            // sees (-0.888, 0) to (0.888, 1)
      {3, 2, 2, 0.5625f, 1, -1.6875f, -2},       // twice as much around (3, 2)
  };
  for (const Case& c : cases) {
    camera.Reset(c.x, c.y, c.zoom, 0);
    m = SpriteEffect::TrailViewMatrix();
    const float want[16] = {c.sx, 0, 0, 0, 0, c.sy, 0, 0, 0, 0, 1, 0, c.tx, c.ty, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ((&m.row[0].x)[i], want[i]) << c.zoom << " " << i;
  }
  // Zoom 0 sees nothing, and the matrix stays finite.
  camera.Reset(0, 0.5f, 0, 0);
  m = SpriteEffect::TrailViewMatrix();
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite((&m.row[0].x)[i])) << i;
  DestroyScreen();
}

TEST_F(SpriteEffectTest, FortyOverlappingSpritesDrawInSubmissionOrder) {
  f3dTexture* solid[3] = {Solid(kRed), Solid(kGreen), Solid(kBlue)};
  const uint32_t colours[3] = {kRed, kGreen, kBlue};
  fTextureResource data[3] = {};
  for (int i = 0; i < 3; ++i) {
    data[i].width = data[i].height = 4;
    data[i].texture = solid[i];
  }
  SpriteRenderer renderer;
  // Sprite i covers pixel columns i..i+7 in the top half and, for the later
  // ones, a shared block in the bottom half: each overlaps seven neighbours,
  // so the queue fills and drains many times.
  renderer.BeginPass(kIdentity);
  for (int i = 0; i < 40; ++i) {
    const float x0 = float(i) / 32 - 1, x1 = float(i + 8) / 32 - 1;
    renderer.AddSprite(Vec4{x0, 0, 0, 0}, Vec4{x1, 0, 0, 0}, Vec4{x0, 1, 0, 0}, Vec4{x1, 1, 0, 0}, 0xFFFFFFFFu,
                       &data[i % 3], 0, 0, 4, 4);
    renderer.AddSprite(Vec4{-1, -1, 0, 0}, Vec4{0, -1, 0, 0}, Vec4{-1, 0, 0, 0}, Vec4{0, 0, 0, 0}, 0xFFFFFFFFu,
                       &data[(i + 1) % 3], 0, 0, 4, 4);
  }
  renderer.EndPass();
  const uint32_t batches = renderer.Batches().Count();
  EXPECT_LT(batches, 80u);

  const std::vector<uint8_t> rgba = Frame([&] { effect->DrawSprites(&renderer); });
  EXPECT_EQ(d3d9CountCalls(device->Device(), "DrawPrimitive"), batches);
  for (int x = 0; x < 64; ++x) {
    const uint32_t want = x < 47 ? colours[(x < 39 ? x : 39) % 3] : kBlack;
    EXPECT_EQ(Pixel(rgba, x, 16), want) << x;
  }
  EXPECT_EQ(Pixel(rgba, 16, 48), colours[40 % 3]);  // the last of the shared block
  EXPECT_EQ(Pixel(rgba, 48, 48), kBlack);
  EXPECT_EQ(renderer.Batches().Count(), 0u);  // the frame is over
}

}  // namespace
