// The GUI's queue and flush on the software device, with a draw context that
// records every draw (its texture and staged vertices) before handing it on.
#include "Code/Game/GameGUI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Code/Game/GameDataResourceType.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/SoundPool.h"
#include "Code/Game/TextLookup.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/f3dx/f3dxContext.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResKitTypes.h"
#include "overlay_fixture.h"
#include "platform/d3d9/d3d9Test.h"
#include "tests/support/TestDevice.h"

namespace {

struct DrawRecord {
  f3dTexture* texture;
  std::vector<GuiVertex> vertices;
};

class RecordingDraw final : public GuiDrawContext {
 public:
  RecordingDraw(f3dDevice* device, f3dxContext* context, std::vector<DrawRecord>* out)
      : GuiDrawContext(device, context, "no_such_gui_effect.fxb"), m_out(out) {}
  void Draw() override {
    if (m_vertexCount) m_out->push_back({m_texture, std::vector<GuiVertex>(m_vertices, m_vertices + m_vertexCount)});
    GuiDrawContext::Draw();
  }

 private:
  std::vector<DrawRecord>* m_out;
};

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system = f3dSystem::Create();
    ASSERT_NE(system, nullptr);
    f3dDeviceParams p = DeviceTestParams(64, 64);
    d3d9SetRecordingDevices(true);  // the device logs its calls, so draws can be counted
    device = system->CreateDevice(0, nullptr, p, nullptr, false);
    d3d9SetRecordingDevices(false);
    ASSERT_NE(device, nullptr);
    context = f3dxContext::Create(device, 65536);
    ASSERT_NE(context, nullptr);
    for (f3dTexture*& t : textures) {
      t = device->CreateTexture(kF3dFormatB8G8R8A8un_In32, 4, 4, 1, 0);
      ASSERT_NE(t, nullptr);
    }
  }
  void TearDown() override {
    delete gui;
    for (f3dTexture* t : textures)
      if (t) t->Release();
    if (context) context->Release();
    if (device) device->Release();
    if (system) system->Release();
  }
  void MakeGui() {
    gui = new GameGUI(device, context, new RecordingDraw(device, context, &draws));
    ASSERT_EQ(GetGameGUI(), gui);
    gui->DrawBegin();
  }
  // A white quad over (x0, y0)-(x1, y1) with texture t.
  void Quad(float x0, float y0, float x1, float y1, f3dTexture* t) {
    regionData.push_back(std::make_unique<fTextureResource>());
    regionData.back()->texture = t;
    TextureRegion r;
    r.InitFromTexture(regionData.back().get());
    gui->DrawQuad(Vec4{x0, y0, 0, 0}, Vec4{x1, y1, 0, 0}, &r);
  }
  // Each draw as "texture index x quad count".
  std::vector<std::string> Summary() const {
    std::vector<std::string> out;
    for (const DrawRecord& d : draws) {
      int index = -1;
      for (int t = 0; t < 20; ++t)
        if (textures[t] == d.texture) index = t;
      out.push_back("T" + std::to_string(index) + "x" + std::to_string(d.vertices.size() / 4));
    }
    return out;
  }
  f3dSystem* system = nullptr;
  f3dDevice* device = nullptr;
  f3dxContext* context = nullptr;
  f3dTexture* textures[20] = {};
  std::vector<std::unique_ptr<fTextureResource>> regionData;
  std::vector<DrawRecord> draws;
  GameGUI* gui = nullptr;
};

TEST_F(GuiTest, SameTextureItemsMoveOnlyPastItemsTheyDoNotOverlap) {
  struct Case {
    const char* what;
    float rX0, rX1;  // R's x range; Q covers 0.4-0.6
    std::vector<std::string> draws;
  };
  const Case cases[] = {
      {"R apart from Q", 0.7f, 0.9f, {"T1x2", "T2x1"}},
      {"R over Q", 0.5f, 0.9f, {"T1x1", "T2x1", "T1x1"}},
      {"R touching Q", 0.6f, 0.9f, {"T1x2", "T2x1"}},
  };
  MakeGui();
  for (const Case& c : cases) {
    draws.clear();
    Quad(0.0f, 0.0f, 0.2f, 0.2f, textures[1]);
    Quad(0.4f, 0.0f, 0.6f, 0.2f, textures[2]);
    Quad(c.rX0, 0.0f, c.rX1, 0.2f, textures[1]);
    gui->Batch()->Flush();
    EXPECT_EQ(Summary(), c.draws) << c.what;
    EXPECT_EQ(gui->Batch()->ItemCount(), 0u);
  }
}

TEST_F(GuiTest, TheSeventeenthBlockerEndsAGathering) {
  MakeGui();
  for (uint32_t blockers : {16u, 17u}) {
    draws.clear();
    Quad(0.0f, 0.0f, 0.1f, 0.1f, textures[1]);
    for (uint32_t b = 0; b < blockers; ++b) Quad(0.2f + 0.01f * float(b), 0.5f, 0.205f + 0.01f * float(b), 0.6f,
                                                 textures[2 + b % 2]);
    Quad(0.0f, 0.2f, 0.1f, 0.3f, textures[1]);
    gui->Batch()->Flush();
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(Summary()[0], blockers == 16 ? "T1x2" : "T1x1") << blockers << " blockers";
    EXPECT_EQ(Summary().back(), blockers == 16 ? "T3x8" : "T1x1") << blockers << " blockers";
  }
}

TEST_F(GuiTest, AFullBatchFlushesBeforeThe257thQuad) {
  MakeGui();
  for (int q = 0; q < 256; ++q) Quad(float(q), 0.0f, float(q) + 0.5f, 1.0f, textures[0]);
  EXPECT_TRUE(draws.empty());
  EXPECT_EQ(gui->Batch()->ItemCount(), 256u);
  Quad(300.0f, 0.0f, 301.0f, 1.0f, textures[0]);
  ASSERT_EQ(Summary(), std::vector<std::string>{"T0x256"});
  EXPECT_EQ(gui->Batch()->ItemCount(), 1u);
  gui->Batch()->Flush();
  ASSERT_EQ(Summary(), (std::vector<std::string>{"T0x256", "T0x1"}));
  // Every quad reached the device, in submission order.
  EXPECT_FLOAT_EQ(draws[0].vertices[4 * 255].x, 255.0f);
  EXPECT_FLOAT_EQ(draws[1].vertices[0].x, 300.0f);
}

TEST_F(GuiTest, CornerColoursCoordinatesAndDroppedQuads) {
  MakeGui();
  const uint32_t one = 0x80112233u;
  const uint32_t four[4] = {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u};
  fTextureResource data{};
  data.texture = textures[4];
  data.width = data.height = 64;
  TextureRegion region;
  region.SetFromPixelRect(0, 0, 32, 16, &data, 0, 0);
  gui->DrawQuad(Vec4{0, 0, 0, 0}, Vec4{1, 2, 0, 0}, nullptr, &one, 1);
  gui->DrawQuad(Vec4{3, 0, 0, 0}, Vec4{4, 2, 0, 0}, &region, four, 4);
  gui->DrawQuad(Vec4{NAN, 0, 0, 0}, Vec4{4, 2, 0, 0}, nullptr, &one, 1);
  EXPECT_EQ(gui->Batch()->ItemCount(), 2u);
  gui->DrawEnd();
  EXPECT_TRUE(draws.empty());  // the end of a pass draws nothing
  gui->Batch()->Flush();
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].texture, gui->NullTexture());
  ASSERT_NE(gui->NullTexture(), nullptr);
  for (const GuiVertex& v : draws[0].vertices) EXPECT_EQ(v.colour, one);
  const std::vector<GuiVertex>& q = draws[1].vertices;
  ASSERT_EQ(q.size(), 4u);
  const float expected[4][4] = {{3, 2, 0, 0}, {4, 2, 0.5f, 0}, {3, 0, 0, 0.25f}, {4, 0, 0.5f, 0.25f}};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(q[c].colour, four[c]) << c;
    EXPECT_FLOAT_EQ(q[c].x, expected[c][0]) << c;
    EXPECT_FLOAT_EQ(q[c].y, expected[c][1]) << c;
    EXPECT_FLOAT_EQ(q[c].u, expected[c][2]) << c;
    EXPECT_FLOAT_EQ(q[c].v, expected[c][3]) << c;
    EXPECT_FLOAT_EQ(q[c].z, 0.5f);
  }
}

TEST_F(GuiTest, ThePacksNullTextureIsUsedWhenItIsLoaded) {
  GameWorkDir work;
  fResKitTypeStart(kResTypeTexture, nullptr);
  fTextureResource header{};
  header.width = header.height = 4;
  std::vector<uint8_t> bytes(sizeof header);
  std::memcpy(bytes.data(), &header, sizeof header);
  WriteBlockOverlay("_Win32/null", "VRAX:Texture:tex", 2, {{"NullTexture", bytes}});
  auto* overlays = new OverlayManager;
  ASSERT_TRUE(overlays->SetOverlaySlot(3, "null"));
  fResHandle handle(fString("NullTexture:tex"), overlays->GetContainer());
  auto* resource = static_cast<fTextureResource*>(handle.Data());
  ASSERT_NE(resource, nullptr);

  MakeGui();  // the record holds no device texture: the GUI makes its own
  EXPECT_NE(gui->NullTexture(), nullptr);
  EXPECT_NE(gui->NullTexture(), textures[7]);
  delete gui;

  resource->texture = textures[7];  // as the type leaves it once loaded
  const uint16_t before = textures[7]->RefCount();
  draws.clear();
  MakeGui();
  EXPECT_EQ(gui->NullTexture(), textures[7]);
  EXPECT_EQ(textures[7]->RefCount(), before + 1);  // the GUI holds its own reference
  gui->DrawQuad(Vec4{0, 0, 0, 0}, Vec4{1, 1, 0, 0});
  gui->Batch()->Flush();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].texture, textures[7]);
  delete gui;
  gui = nullptr;
  EXPECT_EQ(textures[7]->RefCount(), before);  // and gives it back
  resource->texture = nullptr;  // the test's texture is not the type's to release
  delete overlays;
  fResKitTypeStop(kResTypeTexture);
}

TEST_F(GuiTest, ReleaseStopsTheMenuSoundsStillPlaying) {
  SoundPool pool;
  // A channel taken by hand: the handle names channel 3, serial 1.
  const SoundHandle handle = ((3 | 1 << 5) << 1) | 1;
  pool.Channel(3).handle = handle;
  pool.Channel(3).state = SoundChannel::kPlaying;
  MakeGui();
  gui->Sounds()->handles[1] = handle;
  gui->Release();
  EXPECT_EQ(pool.FindChannel(handle), nullptr);
  EXPECT_EQ(pool.Channel(3).state, SoundChannel::kIdle);
  delete gui;
  gui = nullptr;
}

TEST_F(GuiTest, LongKitRunsGoInPiecesOfWholeTriangles) {
  MakeGui();
  std::vector<GuiVertex> run(6000);
  for (uint32_t v = 0; v < run.size(); ++v) run[v] = GuiVertex{float(v), 0.0f, 0.0f, 0xFFFFFFFFu, 0.0f, 0.0f};
  ASSERT_TRUE(gui->Batch()->QueueKitRun(run.data(), uint32_t(run.size()), textures[5], 0xFFFFFFFFu));
  EXPECT_FALSE(gui->Batch()->QueueKitRun(run.data(), GuiBatch::kKitVertices + 3, textures[5], 0));
  gui->Batch()->Flush();
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].vertices.size() % 3, 0u);
  EXPECT_EQ(draws[0].vertices.size() + draws[1].vertices.size(), 6000u);
  EXPECT_FLOAT_EQ(draws[1].vertices[0].x, float(draws[0].vertices.size()));
  EXPECT_FLOAT_EQ(draws[1].vertices[0].z, 0.5f);
}

void WriteFontNameOverlay(const std::string& base, const std::string& fontName) {
  std::vector<uint8_t> entry{uint8_t(fontName.size()), 0};
  entry.insert(entry.end(), fontName.begin(), fontName.end());
  WriteBlockOverlay(base, "VRAX:Text:txt", 1, {{"FontName", entry}});
}

TEST_F(GuiTest, FontNameTextSelectsALoadedKitFont) {
  GameWorkDir work;
  RegisterTextType();
  fResKitTypeStart(kResTypeFont, nullptr);
  std::filesystem::create_directories("_Win32");
  WriteResourceOverlay("_Win32/fonts", "VRAX:Font:fct", 2, {"KitFont"});
  WriteFontNameOverlay("_Win32/language", "KitFont");
  auto* overlays = new OverlayManager;
  ASSERT_TRUE(overlays->SetOverlaySlot(2, "fonts"));
  MakeGui();
  EXPECT_EQ(gui->OverrideFont(), nullptr);  // no "FontName" text
  delete gui;
  ASSERT_TRUE(overlays->SetOverlaySlot(3, "language"));
  gui = new GameGUI(device, context, new RecordingDraw(device, context, &draws));
  fResHandle font(fString("KitFont:fct"), overlays->GetContainer());
  ASSERT_TRUE(font.IsLoaded());
  EXPECT_EQ(static_cast<void*>(gui->OverrideFont()), font.Data());
  EXPECT_EQ(gui->HighlightColour(), 0xFFC7A071u);
  gui->SetUseTumbletFont(nullptr);
  EXPECT_EQ(gui->OverrideFont(), nullptr);
  delete gui;
  gui = nullptr;
  // A FontName entry of one byte, shorter than its header, names no font.
  WriteBlockOverlay("_Win32/stub_language", "VRAX:Text:txt", 1, {{"FontName", {0x07}}});
  {
    GameReportCapture reports;
    ASSERT_TRUE(overlays->SetOverlaySlot(3, "stub_language"));
    gui = new GameGUI(device, context, new RecordingDraw(device, context, &draws));
    EXPECT_EQ(gui->OverrideFont(), nullptr);
    bool reported = false;
    for (const std::string& t : reports.texts)
      reported = reported || t.find("Text FontName: it is shorter than its 2-byte header") != std::string::npos;
    EXPECT_TRUE(reported);
  }
  delete gui;
  gui = nullptr;
  delete overlays;
  fResKitTypeStop(kResTypeFont);
  UnregisterTextType();
}

}  // namespace

namespace {

TEST_F(GuiTest, FontTableAndMenuSoundsAtCreation) {
  MakeGui();
  GuiFontTable* fonts = gui->Fonts();
  ASSERT_NE(fonts, nullptr);
  EXPECT_FLOAT_EQ(fonts->entries[0].scaleY, 0.0625f);  // the large font is 0.0625 units high
  EXPECT_FLOAT_EQ(fonts->entries[1].scaleX, 23.0f / 512.0f);
  EXPECT_TRUE(fonts->entries[0].callerScale);
  EXPECT_FALSE(fonts->entries[1].callerScale);
  GuiSounds* sounds = gui->Sounds();
  ASSERT_NE(sounds, nullptr);
  for (int32_t h : sounds->handles) EXPECT_EQ(h, GuiSounds::kNoSound);
  for (SoundEffectDesc* d : sounds->descs) EXPECT_EQ(d, nullptr);  // no overlay holds them
  EXPECT_EQ(std::string(GuiSounds::kNames[8]), "GUISound_InvalidOp");
}

}  // namespace

#include <fstream>

#include "effects/qk2_gui.fxb.h"
#include "Code/Game/Screen.h"
#include "core/files/fFileSystem.h"

namespace {

TEST_F(GuiTest, EveryQuadOfAnEarlyFlushReachesTheScreen) {
  GameWorkDir work;
  FileSystemStart();
  std::filesystem::create_directories("effects/binaries/win32");
  std::ofstream("effects/binaries/win32/qk2_gui.fxb", std::ios::binary)
      .write(reinterpret_cast<const char*>(kEffect_qk2_gui), std::streamsize(kEffect_qk2_guiSize));
  Screen* screen = CreateScreen();
  ASSERT_NE(screen, nullptr);
  screen->SetAreaMode(2);
  gui = new GameGUI(device, context);
  FileSystemStop();
  gui->DrawBegin();
  // 257 cells of a 17 x 16 grid over the whole area, each red.
  constexpr int kCols = 17, kRows = 16, kQuads = 257;
  const float a = screen->aspect;
  const uint32_t red = 0xFFFF0000u;
  ASSERT_TRUE(device->BeginScene());
  device->Clear(0x01, 0xFF000000u, 1.0f, 0);
  d3d9ClearRecordedCalls(device->Device());
  for (int q = 0; q < kQuads; ++q) {
    const float x0 = -a / 2 + float(q % kCols) * a / kCols, y0 = float(q / kCols) / kRows;
    gui->DrawQuad(Vec4{x0, y0, 0, 0}, Vec4{x0 + a / kCols, y0 + 1.0f / kRows, 0, 0}, nullptr, &red, 1);
  }
  gui->DrawEnd();
  gui->Batch()->Flush();
  device->EndScene();
  EXPECT_EQ(d3d9CountCalls(device->Device(), "DrawIndexedPrimitive"), 2u);
  std::vector<uint8_t> rgba;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9ReadSurfaceRGBA(device->BackBuffer()->Surface(), rgba, w, h));
  ASSERT_EQ(w, 64u);
  int lit = 0, dark = 0;
  for (int cell = 0; cell < kCols * kRows; ++cell) {
    const int px = int((float(cell % kCols) + 0.5f) * 64.0f / kCols);
    const int py = int(64.0f - (float(cell / kCols) + 0.5f) * 64.0f / kRows);
    const uint8_t* p = &rgba[4 * (size_t(py) * w + size_t(px))];
    const bool isRed = p[0] == 255 && p[1] == 0 && p[2] == 0;
    if (cell < kQuads) lit += isRed;
    else dark += p[0] == 0;
  }
  EXPECT_EQ(lit, kQuads);
  EXPECT_EQ(dark, kCols * kRows - kQuads);
  delete gui;
  gui = nullptr;
  DestroyScreen();
}

}  // namespace

#include "Code/Game/GuiAtlas.h"
#include "core/device/f3dSurface.h"
#include "core/runtime/fMemory.h"
#include "tools/fontauthoredwriter/FontAuthoredWriter.h"

namespace {

// Fills a B8G8R8A8 texture texel by texel.
template <typename Texel>
void FillTexture(f3dTexture* texture, uint32_t w, uint32_t h, Texel texel) {
  ASSERT_TRUE(texture->CreateDeviceObject());
  f3dSurface* level = texture->GetSurface(0, 0);
  ASSERT_NE(level, nullptr);
  f3dLockResult lock = level->Lock(nullptr, 0);
  ASSERT_NE(lock.data, nullptr);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t c = texel(x, y);
      std::memcpy(static_cast<uint8_t*>(lock.data) + y * lock.pitch + 4 * x, &c, 4);
    }
  level->Unlock();
  level->Release();
}

// The frame as one character a pixel: '.' black, 'W' white, 'G' green,
// 'Y' yellow (the highlight), '?' anything else.
std::string FrameMap(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
  std::string out;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = &rgba[4 * (size_t(y) * w + x)];
      const uint32_t rgb = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      out += rgb == 0 ? '.' : rgb == 0xFFFFFF ? 'W' : rgb == 0x00FF00 ? 'G' : rgb == 0xFFFF00 ? 'Y' : '?';
    }
    out += '\n';
  }
  return out;
}

// "_Win32/page.ovl": the synthetic font as "StandardFont", its page word
// relocated onto the texture "Page" (a 64 x 32 header) beside it.
void WritePagedFontOverlay() {
  using namespace overlaywriter;
  Overlay o = fontauthoredwriter::GuiOverlay(fontauthoredwriter::SyntheticFont(), {});
  o.types.push_back({"VRAX:Texture:tex", 2});
  const uint32_t symbol = uint32_t(o.symbols.size());
  o.symbols.push_back({"Page", uint32_t(o.types.size() - 1), 0});
  fTextureResource header{};
  header.width = 64;
  header.height = 32;
  std::vector<uint8_t> bytes(sizeof header);
  std::memcpy(bytes.data(), &header, sizeof header);
  Part& part = o.parts[0];
  const uint32_t block = uint32_t(part.plainGroups[0].blocks.size());
  part.plainGroups[0].blocks.push_back({bytes, symbol});
  part.definitions.push_back({symbol, block, 0});
  part.relocations.push_back({0, fontauthoredwriter::kTextureWord, block, 0});
  std::filesystem::create_directories("_Win32");
  std::string error;
  ASSERT_TRUE(Write(o, "_Win32/page", &error)) << error;
}

// Loads the synthetic font and its page from that overlay into the GUI, as
// the game has them (a page word must name a loaded texture); the page's
// device texture, made here, holds fill's texels.
void LoadPagedFont(f3dDevice* device, GameGUI* gui, OverlayManager*& overlays, fResHandle& pageHandle,
                   f3dTexture*& page, uint32_t (*fill)(uint32_t x, uint32_t y)) {
  FontAuthoredType::Start();
  fResKitTypeStart(kResTypeTexture);
  WritePagedFontOverlay();
  overlays = new OverlayManager;
  ASSERT_TRUE(overlays->SetOverlaySlot(3, "page"));
  pageHandle = fResHandle(fString("Page:tex"), overlays->GetContainer());
  auto* pageData = static_cast<fTextureResource*>(pageHandle.Data());
  ASSERT_NE(pageData, nullptr);
  page = device->CreateTexture(kF3dFormatB8G8R8A8un_In32, 64, 32, 1, 0);
  ASSERT_NE(page, nullptr);
  FillTexture(page, 64, 32, fill);
  pageData->texture = page;
  gui->Fonts()->Load(overlays->GetContainer());
}

// Undoes LoadPagedFont but for the page texture, which stays the caller's.
void UnloadPagedFont(OverlayManager*& overlays, fResHandle& pageHandle) {
  if (auto* pageData = static_cast<fTextureResource*>(pageHandle.Data())) pageData->texture = nullptr;
  pageHandle = fResHandle();
  delete overlays;
  overlays = nullptr;
  fResKitTypeStop(kResTypeTexture);
  FontAuthoredType::Stop();
}

// A paragraph in the synthetic authored font with two icons, a highlight and
// a wrap, drawn through the GUI effect into the 64 x 64 back buffer. Its
// glyph cells are 3 x 3 lit texels of 4 x 4, so each glyph shows as a box
// with a dark edge. The golden image is tests/Code/Game/golden/
// gui_paragraph.txt; KIT_UPDATE_GOLDEN=1 writes it anew.
TEST_F(GuiTest, AParagraphWithIconsMatchesItsGoldenImage) {
  GameWorkDir work;
  FileSystemStart();
  std::filesystem::create_directories("effects/binaries/win32");
  std::ofstream("effects/binaries/win32/qk2_gui.fxb", std::ios::binary)
      .write(reinterpret_cast<const char*>(kEffect_qk2_gui), std::streamsize(kEffect_qk2_guiSize));
  Screen* screen = CreateScreen();
  ASSERT_NE(screen, nullptr);
  screen->SetAreaMode(2);
  gui = new GameGUI(device, context);
  FileSystemStop();

  OverlayManager* overlays = nullptr;
  fResHandle pageHandle;
  f3dTexture* page = nullptr;
  LoadPagedFont(device, gui, overlays, pageHandle, page,
                [](uint32_t x, uint32_t y) { return x % 4 < 3 && y % 4 < 3 ? 0xFFFFFFFFu : 0xFF000000u; });
  if (HasFatalFailure()) return;
  f3dTexture* icon = device->CreateTexture(kF3dFormatB8G8R8A8un_In32, 4, 4, 1, 0);
  ASSERT_NE(icon, nullptr);
  FillTexture(icon, 4, 4, [](uint32_t, uint32_t) { return 0xFF00FF00u; });
  auto* iconData = new fTextureResource{};
  iconData->texture = icon;
  TextureRegion saved[2] = {GuiIcons()[0], GuiIcons()[3]};
  GuiIcons()[0].SetFromPixelRect(0, 0, 4, 4, iconData, 4, 4);  // cross: square
  GuiIcons()[3].SetFromPixelRect(0, 0, 4, 2, iconData, 4, 4);  // triangle: twice as wide as high

  gui->DrawBegin();
  ASSERT_TRUE(device->BeginScene());
  device->Clear(0x01, 0xFF000000u, 1.0f, 0);
  const GuiScale scale{0.125f, 0.125f};  // 8 pixels a line
  const char16_t* text = u"Go [[cross]] AV\n[[highlight]]up[[/highlight]]-[[triangle]] eu";
  EXPECT_EQ(gui->DrawText(reinterpret_cast<const uint16_t*>(text), 0, Vec4{-0.45f, 0.1f, 0, 0},
                          Vec4{0.45f, 0.9f, 0, 0}, 0xFFFFFFFFu, 0, 0, 0.0f, &scale, false, 0xFFFFFF00u, 0x7FFFFFFF,
                          nullptr),
            2);
  gui->DrawEnd();
  gui->Batch()->Flush();
  device->EndScene();
  std::vector<uint8_t> rgba;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9ReadSurfaceRGBA(device->BackBuffer()->Surface(), rgba, w, h));
  const std::string frame = FrameMap(rgba, w, h);

  const std::string golden = std::string(KIT_SOURCE_DIR) + "/tests/Code/Game/golden/gui_paragraph.txt";
  if (std::getenv("KIT_UPDATE_GOLDEN")) {
    std::filesystem::create_directories(std::filesystem::path(golden).parent_path());
    std::ofstream(golden) << frame;
  }
  std::ifstream in(golden);
  const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(frame, expected) << frame;
  // Whatever the golden file says: the icons, the highlight and the text all show.
  EXPECT_NE(frame.find('G'), std::string::npos);
  EXPECT_NE(frame.find('Y'), std::string::npos);
  EXPECT_NE(frame.find('W'), std::string::npos);
  EXPECT_EQ(frame.find('?'), std::string::npos);

  delete gui;
  gui = nullptr;
  DestroyScreen();
  GuiIcons()[0] = saved[0];
  GuiIcons()[3] = saved[1];
  UnloadPagedFont(overlays, pageHandle);
  delete iconData;
  page->Release();
  icon->Release();
}

}  // namespace

#include "Code/Game/GameLuaEnvironment.h"
#include "res/frlua/frLua.h"
#include "tests/support/LuaChunk.h"

// The script switch of the alternative font: it binds "TumbletFont" only
// while the GUI has no alternative font, and switches back only what it
// switched on itself.
TEST_F(GuiTest, ScriptsSwitchTheTumbletFontOnAndBack) {
  GameWorkDir work;
  fResKitTypeStart(kResTypeFont, nullptr);
  std::filesystem::create_directories("_Win32");
  WriteResourceOverlay("_Win32/fonts", "VRAX:Font:fct", 2, {"TumbletFont", "OtherFont"});
  auto* overlays = new OverlayManager;
  ASSERT_TRUE(overlays->SetOverlaySlot(2, "fonts"));
  MakeGui();
  frLuaInitialise();
  {
    GameLuaEnvironment environment(nullptr);
    lua_State* L = environment.GetState();
    fResHandle tumblet(fString("TumbletFont:fct"), overlays->GetContainer());
    fResHandle other(fString("OtherFont:fct"), overlays->GetContainer());
    ASSERT_TRUE(tumblet.IsLoaded());
    ASSERT_TRUE(other.IsLoaded());

    EXPECT_EQ(RunLuaChunk(L, "LuaLib.UseTumbletFont(true)"), "");
    EXPECT_EQ(static_cast<void*>(gui->OverrideFont()), tumblet.Data());
    EXPECT_EQ(RunLuaChunk(L, "LuaLib.UseTumbletFont(false)"), "");
    EXPECT_EQ(gui->OverrideFont(), nullptr);

    // A font chosen elsewhere is neither replaced nor switched off.
    gui->SetUseTumbletFont(static_cast<fFont*>(other.Data()));
    EXPECT_EQ(RunLuaChunk(L, "LuaLib.UseTumbletFont(true); LuaLib.UseTumbletFont(false)"), "");
    EXPECT_EQ(static_cast<void*>(gui->OverrideFont()), other.Data());
  }
  frLuaShutdown();
  delete gui;
  gui = nullptr;
  delete overlays;
  fResKitTypeStop(kResTypeFont);
}

#include "Code/Game/MinigameGUI.h"

namespace {

// Lit pixels' box on the 64 x 64 back buffer (rows from the top).
struct LitBox {
  int left = 64, right = -1, top = 64, bottom = -1;
};

// The script align codes reach the text drawer as its own: text drawn at
// the screen's centre (column and row 32) lies right of it for halign 0,
// left of it for 1 and across it for 2; below it for valign 0, above it
// for 1, across it for 2, and 3 sits a quarter line's half lower than 2.
// Both the minigame GUI and the gui library draw so.
class AlignedText : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    std::filesystem::create_directories("effects/binaries/win32");
    std::ofstream("effects/binaries/win32/qk2_gui.fxb", std::ios::binary)
        .write(reinterpret_cast<const char*>(kEffect_qk2_gui), std::streamsize(kEffect_qk2_guiSize));
    FileSystemStart();
    screen = CreateScreen();
    ASSERT_NE(screen, nullptr);
    screen->SetAreaMode(2);
    gui = new GameGUI(device, context);
    FileSystemStop();
    LoadPagedFont(device, gui, overlays, pageHandle, page, [](uint32_t, uint32_t) { return 0xFFFFFFFFu; });
  }
  void TearDown() override {
    delete gui;
    gui = nullptr;
    DestroyScreen();
    UnloadPagedFont(overlays, pageHandle);
    if (page) page->Release();
    GuiTest::TearDown();
  }
  LitBox Draw(const std::function<void()>& draw) {
    gui->DrawBegin();
    EXPECT_TRUE(device->BeginScene());
    device->Clear(0x01, 0xFF000000u, 1.0f, 0);
    draw();
    gui->DrawEnd();
    gui->Batch()->Flush();
    device->EndScene();
    std::vector<uint8_t> rgba;
    UINT w = 0, h = 0;
    EXPECT_TRUE(d3d9ReadSurfaceRGBA(device->BackBuffer()->Surface(), rgba, w, h));
    LitBox box;
    for (int y = 0; y < int(h); ++y)
      for (int x = 0; x < int(w); ++x)
        if (rgba[4 * (size_t(y) * w + size_t(x))] > 128) {
          box.left = std::min(box.left, x), box.right = std::max(box.right, x);
          box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
        }
    EXPECT_GE(box.right, 0) << "nothing drawn";
    return box;
  }
  static void ExpectAligned(const LitBox (&h)[3], const LitBox (&v)[4]) {
    EXPECT_GE(h[0].left, 32) << "left: starts at the point";
    EXPECT_LE(h[1].right, 31) << "right: ends at the point";
    EXPECT_LT(h[2].left, 32) << "centre: across the point";
    EXPECT_GE(h[2].right, 32) << "centre: across the point";
    EXPECT_EQ(h[1].right - h[1].left, h[0].right - h[0].left);
    EXPECT_EQ(v[0].top - v[1].top, 8) << "top and bottom: one line apart";
    EXPECT_EQ(v[0].top - v[2].top, 4) << "centre: half a line above top";
    EXPECT_EQ(v[3].top - v[2].top, 1) << "old centre: an eighth of a line below centre";
  }

  GameWorkDir work;
  Screen* screen = nullptr;
  f3dTexture* page = nullptr;
  OverlayManager* overlays = nullptr;
  fResHandle pageHandle;
};

TEST_F(AlignedText, TheMinigameGuiDrawsEachScriptAlignment) {
  MinigameGUI mg;
  const GuiScale scale{0.125f, 0.125f};  // 8 pixels a line
  const Vec4 at{0.0f, 0.5f, 0, 0};
  auto text = [&](int32_t h, int32_t v) {
    return Draw([&] { mg.DrawText("`ab", 1, 8, at, at, h, v, 0.0f, 1.0f, &scale, nullptr, 0x7FFFFFFF, nullptr); });
  };
  const LitBox h[3] = {text(0, 0), text(1, 0), text(2, 0)};
  const LitBox v[4] = {text(0, 0), text(0, 1), text(0, 2), text(0, 3)};
  ExpectAligned(h, v);
  EXPECT_GE(v[0].top, 32) << "top: below the point";
  EXPECT_LT(v[1].top, 32) << "bottom: above the point";
}

// The gui library's box is one line high, so top, bottom and centre meet;
// only the old centre moves.
TEST_F(AlignedText, TheGuiLibraryDrawsEachScriptAlignment) {
  frLuaInitialise();
  {
    GameLuaEnvironment environment(nullptr);
    lua_State* L = environment.GetState();
    auto text = [&](int32_t h, int32_t v) {
      return Draw([&] {
        EXPECT_EQ(RunLuaChunk(L, "gui.drawtext('ab', 0, 0, 0.5, 0, 0.625, nil, " + std::to_string(h) + ", " +
                                     std::to_string(v) + ", 0)"),
                  "");
      });
    };
    const LitBox h[3] = {text(0, 0), text(1, 0), text(2, 0)};
    EXPECT_GE(h[0].left, 32);
    EXPECT_LE(h[1].right, 31);
    EXPECT_LT(h[2].left, 32);
    EXPECT_GE(h[2].right, 32);
    const LitBox v[4] = {text(0, 0), text(0, 1), text(0, 2), text(0, 3)};
    EXPECT_EQ(v[1].top, v[0].top);
    EXPECT_EQ(v[2].top, v[0].top);
    EXPECT_EQ(v[3].top - v[0].top, 1);
  }
  frLuaShutdown();
}

}  // namespace
