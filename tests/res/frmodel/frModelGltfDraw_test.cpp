// The content pack's walker and crate, made by the pack writer from their
// glTF sources, loaded through a real overlay onto the stage's software
// device and drawn by the model stage: every LOD's parts reach pixels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentObject.h"
#include "core/fkernel/JobSystem.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResOverlay.h"
#include "effects/model_draw.fxb.h"
#include "modelstage_fixture.h"
#include "platform/d3d9/d3d9Test.h"
#include "res/frmodel/RenderBindingBlock.h"
#include "tools/packwriter/Pack.h"

namespace {

// The draw tests' technique paints every drawn position (taken as clip
// space) red over a blue clear.
class PackModelDraw : public ModelStageTest {
 protected:
  void SetUp() override {
    JobSystem::Init();  // the layer's job list, which the skinning jobs go on
    d3d9SetRecordingDevices(true);
    ModelStageTest::SetUp();
    d3d9SetRecordingDevices(false);
    effect = EffectLoad(context, kEffect_model_draw, kEffect_model_drawSize, false, nullptr);
    ASSERT_NE(effect, nullptr);
    fResInitialise();
    frModelInit(device);
    host = std::filesystem::temp_directory_path() / ("kitpackmodel_" + std::to_string(getpid()));
    std::filesystem::remove_all(host);
    std::filesystem::create_directories(host);
    std::string kit = "C:" + host.string() + "/";
    for (char& c : kit) c = c == '/' ? '\\' : c;
    g_fResManager->SetRootFolder(fString(kit.c_str()));
  }
  // Instances and roots go before the set they were made from, the set and
  // the model module before the device; the stage's jobs end with the layer.
  void TearDown() override {
    for (frModelInstance* i : instances) delete i;
    instances.clear();
    for (TestRoot* r : roots) delete r;
    roots.clear();
    for (fFragmentMaterialInstance* m : materials) m->Release();
    for (fFragmentPassClient* c : clients) c->Release();
    for (fResHandle* h : handles) delete h;
    if (overlay) {
      g_fResManager->Lock();
      overlay->Unload();
      g_fResManager->Unlock();
      overlay->Release();
    }
    JobSystemModuleStart();  // keeps the jobs running past the model module
    frModelShutdown();
    fResShutdown();
    if (effect) effect->Release();
    ModelStageTest::TearDown();
    JobSystemModuleStop();
    JobSystem::Shutdown();
    std::filesystem::remove_all(host);
  }

  // Writes the manifest's overlay and loads it; false when it did not load.
  bool LoadPack(const std::string& manifestText) {
    packwriter::Manifest manifest;
    std::string error;
    overlaywriter::Overlay pack;
    if (!packwriter::ParseManifest(manifestText, "m.pack", manifest, &error) ||
        !packwriter::BuildPack(manifest, std::string(KIT_SOURCE_DIR) + "/data/models", pack, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    std::vector<overlaywriter::OutFile> files;
    if (!overlaywriter::Build(pack, files, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    for (const auto& file : files) {
      std::ofstream out(host / ("models" + file.suffix), std::ios::binary);
      out.write(reinterpret_cast<const char*>(file.bytes.data()), std::streamsize(file.bytes.size()));
    }
    g_fResManager->Lock();
    overlay = fResCreateOverlay(fString("models"), nullptr);
    overlay->Load(fString(), -86400.0f);
    g_fResManager->Unlock();
    return overlay->State() == kOverlayLoaded;
  }
  frModelData* Find(const std::string& name) {
    handles.push_back(new fResHandle((name + ":mdl2").c_str(), overlay));
    return static_cast<frModelData*>(handles.back()->Data());
  }
  // A material of the opaque bucket drawn with the technique.
  fFragmentMaterialInstance* DrawnMaterial() {
    auto* m = new fFragmentMaterialInstance(layer);
    fFragmentPass* pass = layer->Pass(kFragmentPassMain);
    m->SetBinding(kFragmentPassMain, new fFragmentPassBinding(pass->Bucket(kBucketOpaque)));
    m->Binding(kFragmentPassMain)->SetEffect(effect);
    m->Binding(kFragmentPassMain)->SetEffectPassCount(1);
    materials.push_back(m);
    return m;
  }
  // The block the instance bound at construction (its slots' lookups) goes.
  void Dress(frModelInstance* instance) {
    if (instance->materials) instance->materials->Release();
    instance->materials = RenderBindingBlock::Create(instance->model->materialCount);
    for (uint32_t i = 0; i < instance->model->materialCount; ++i) instance->materials->Set(i, DrawnMaterial());
    clients.push_back(new fFragmentPassClient(layer, kFragmentPassMain));
    instance->SetTextureOverride(kFragmentPassMain, clients.back());
  }
  // Draws the view's main pass in a frame; the indexed draws made and the red pixels.
  std::pair<size_t, size_t> DrawFrame(const std::function<void()>& submit) {
    size_t draws = 0, red = 0;
    Frame(submit, [&] {
      layer->DrawContext().BeginViewSized(view, 16, 16);
      device->BeginScene();
      device->SetRenderTarget(0, device->BackBuffer());
      const f3dViewport full = {0, 0, 16, 16, 0.0f, 1.0f};
      device->SetViewport(&full);
      device->Clear(0x11, 0xFF0000FFu, 1.0f, 0);
      d3d9ClearRecordedCalls(device->Device());
      fFragmentPass* pass = layer->Pass(kFragmentPassMain);
      layer->BeginPassDraw(view, pass);
      for (uint32_t b = 0; b < pass->BucketCapacity(); ++b)
        if (fFragmentBucket* bucket = pass->Bucket(b)) layer->DrawBucket(bucket);
      layer->EndPassDraw();
      device->EndScene();
      for (const d3d9Call& c : *d3d9RecordedCalls(device->Device())) draws += std::string(c.name) == "DrawIndexedPrimitive";
    });
    std::vector<uint8_t> pixels;
    UINT w = 0, h = 0;
    EXPECT_TRUE(d3d9ReadSurfaceRGBA(device->BackBuffer()->Surface(), pixels, w, h));
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) red += pixels[i] > 200 && pixels[i + 2] < 50;
    return {draws, red};
  }

  f3dxEffect* effect = nullptr;
  std::filesystem::path host;
  fResOverlay* overlay = nullptr;
  std::vector<fResHandle*> handles;
  std::vector<fFragmentMaterialInstance*> materials;
  std::vector<fFragmentPassClient*> clients;
};

// Each LOD of the walker (its skinned body skinned by the stage's jobs, its
// hat on the head bone, its cape from the cloth output) and the crate's
// rigid part: one draw per part, and pixels; a frame without them stays the
// clear colour.
TEST_F(PackModelDraw, TheWalkersLodsAndTheCrateDrawToPixels) {
  ASSERT_TRUE(LoadPack("model walker walker.gltf\nmodel crate crate.gltf\n")) << ::testing::PrintToString(reports);
  frModelData* walker = Find("walker");
  frModelData* crate = Find("crate");
  ASSERT_NE(walker, nullptr);
  ASSERT_NE(crate, nullptr);
  TestRoot& root = Root(walker->skeleton.Get());
  struct Case {
    const char* what;
    frModelData* model;
    frAnimPoseOwner* root;
    uint32_t lod;
  } cases[] = {{"walker LOD 0", walker, &root, 0}, {"walker LOD 1", walker, &root, 1}, {"crate", crate, nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    frModelInstance* a = Instance(c.model, c.root);
    Dress(a);
    const frModelLod& lod = c.model->lods.Get()[c.lod];
    const auto [draws, red] = DrawFrame([&] { frModelInstance::AddToDrawList(renderer, view, a, c.lod, ~0u); });
    EXPECT_EQ(draws, size_t(lod.partEnd - lod.partFirst + lod.softEnd - lod.softFirst));
    EXPECT_EQ(lod.softEnd - lod.softFirst, c.model == walker ? 1 : 0);
    EXPECT_GT(red, 0u);
    EXPECT_EQ(DrawFrame([] {}).second, 0u);
  }
}

}  // namespace
