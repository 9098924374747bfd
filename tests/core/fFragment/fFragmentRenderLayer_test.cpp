// The render layer's frame: the order of stage hooks, graph steps and
// observer calls; which views are reported; the frame number's wrap; and what
// an empty frame does (frame number, arena, device bindings).
#include "core/fFragment/fFragmentRenderLayer.h"

#include "core/device/f3dDevice.h"
#include "core/device/f3dState.h"
#include "core/device/f3dSurface.h"
#include "core/fkernel/JobList.h"
#include "core/fkernel/JobSystem.h"
#include "platform/d3d9/d3d9Test.h"
#include "tests/core/fFragment/fragment_fixture.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestDevice.h"

namespace {

using Events = std::vector<std::string>;

TEST_F(FragmentLayer, EndFrameAndRunFrameCallStagesGraphsAndObserverInFrameOrder) {
  RecordingStage a(layer, log, "A");
  RecordingStage b(layer, log, "B");
  TestGraph second(layer, log);
  log.names[layer->DefaultGraph()] = "default";
  log.names[&second] = "second";
  ASSERT_TRUE(layer->AddGraph(&second));
  fFragmentView main(layer->DefaultGraph());
  fFragmentView other(&second);
  log.names[&main] = "main";
  log.names[&other] = "other";
  second.draws = {&main, &other};  // it marks a view of the default graph too

  layer->EndFrame();
  layer->RunFrame();
  // The default graph logs nothing of its own; a view is reported once, for its own graph.
  EXPECT_EQ(log.events, (Events{"Prepare second", "A 0", "B 0", "ViewDrawn main", "ViewDrawn other", "A 1", "B 1",
                                "A 4", "B 4", "Run second", "A 5", "B 5", "A 2", "B 2"}));
  EXPECT_TRUE(second.FrameOpen());
  layer->RemoveGraph(&second);
}

TEST_F(FragmentLayer, OnlyViewsMarkedDrawnAreReportedAndTheFlagIsClearedEachFrame) {
  TestGraph drawn(layer, log), idle(layer, log);
  layer->AddGraph(&drawn);
  layer->AddGraph(&idle);
  fFragmentView seen(&drawn), unseen(&idle), stale(&drawn);
  log.names = {{&seen, "seen"}, {&unseen, "unseen"}, {&stale, "stale"}, {&drawn, "drawn"}, {&idle, "idle"}};
  drawn.draws = {&seen};
  stale.SetDrawn(true);  // left from an earlier frame

  layer->EndFrame();
  EXPECT_EQ(log.events, (Events{"Prepare drawn", "Prepare idle", "ViewDrawn seen"}));
  EXPECT_FALSE(stale.Drawn());
  layer->RemoveGraph(&drawn);
  layer->RemoveGraph(&idle);
}

TEST_F(FragmentLayer, FrameNumberStartsAtOneAndSkipsZeroWhenItWraps) {
  EXPECT_EQ(layer->FrameNumber(), 1u);
  layer->RunFrame();
  EXPECT_EQ(layer->FrameNumber(), 2u);
  layer->SetFrameNumberForTest(0xFFFFFFFFu);  // 1 + 4,294,967,294 increments
  layer->RunFrame();
  EXPECT_EQ(layer->FrameNumber(), 1u);
}

TEST_F(FragmentLayer, AFullStageTableLeavesTheStageUncalledAndSaysSo) {
  MakeLayer(0, 1);
  ReportCapture reports;
  RecordingStage first(layer, log, "first");
  RecordingStage late(layer, log, "late");
  EXPECT_EQ(first.Slot(), 0);
  EXPECT_EQ(late.Slot(), -1);
  ASSERT_EQ(reports.texts.size(), 1u);
  EXPECT_NE(reports.texts[0].find("\"late\""), std::string::npos) << reports.texts[0];
  layer->EndFrame();
  EXPECT_EQ(log.events, (Events{"first 0", "first 1"}));
}

TEST_F(FragmentLayer, FallbackMaterialSlotsHoldTheirHandlesAndRefuseOthers) {
  const char* names[] = {"NULL:fgm", "BADEFFECT:fgm", "UNLOADED:fgm"};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(layer->GetDefaultMaterial(i)->Name().CStr(), "");  // empty at construction
    layer->SetDefaultMaterial(i, fResHandle(fString(names[i]), nullptr));
  }
  for (uint32_t i = 0; i < 3; ++i) EXPECT_STREQ(layer->GetDefaultMaterial(i)->Name().CStr(), names[i]);
  ReportCapture reports;
  layer->SetDefaultMaterial(3, fResHandle(fString("extra:fgm"), nullptr));
  EXPECT_EQ(reports.texts.size(), 1u);
  EXPECT_EQ(layer->GetDefaultMaterial(3), nullptr);
}

TEST_F(FragmentLayer, AJobListIsMadeOnlyWhenTheJobSystemExists) {
  EXPECT_EQ(layer->Jobs(), nullptr);
  delete layer;
  layer = nullptr;
  ASSERT_NE(JobSystem::Init(), nullptr);
  MakeLayer(0, 4);
  ASSERT_NE(layer->Jobs(), nullptr);
  EXPECT_EQ(layer->Jobs()->Desc()->size, 65536u);
  EXPECT_EQ(layer->Jobs()->Desc()->workMask, 0xFFu);
  delete layer;
  layer = nullptr;
  JobSystem::Shutdown();
}

TEST_F(FragmentLayer, StagesAttachedLaterHearOfEveryPassBucketAndView) {
  struct Counting final : fFragmentStage {
    using fFragmentStage::fFragmentStage;
    void SubmissionOpen() override {}
    void SubmissionClose() override {}
    void FrameClose() override {}
    void DrawBucket(fFragmentView*, fFragmentPass*, fFragmentBucket*) override {}
    void PassAdded(fFragmentPass*) override { ++passes; }
    void PassRemoved(fFragmentPass*) override { --passes; }
    void BucketAdded(fFragmentBucket*) override { ++buckets; }
    void BucketRemoved(fFragmentBucket*) override { --buckets; }
    void ViewAdded(fFragmentView*) override { ++views; }
    void ViewRemoved(fFragmentView*) override { --views; }
    int passes = 0, buckets = 0, views = 0;
  };
  fFragmentView view(layer->DefaultGraph());
  Counting stage(layer, "counting");
  layer->AttachStage(&stage);
  EXPECT_EQ(stage.passes, 5);
  EXPECT_EQ(stage.buckets, 5 * 22);
  EXPECT_EQ(stage.views, 1);
  {
    fFragmentView later(layer->DefaultGraph());  // made after the stage: told directly
    EXPECT_EQ(stage.views, 2);
  }
  EXPECT_EQ(stage.views, 1);
  layer->DetachStage(&stage);
  EXPECT_EQ(stage.passes + stage.buckets + stage.views, 0);
}

TEST_F(FragmentLayer, FinishedFrameKeepsEachViewsCameraAsThePreviousFrame) {
  fFragmentView view(layer->DefaultGraph());
  view.camera.position = Vec4{1.0f, 2.0f, 3.0f, 1.0f};
  view.camera.dirty |= f3dxCamera::kDirtyView;
  layer->RunFrame();
  EXPECT_FALSE(view.camera.dirty & f3dxCamera::kDirtyView);
  EXPECT_FLOAT_EQ(view.previousPosition.z, 3.0f);
  // The default basis looks along +z: the view matrix moves the camera to the origin.
  EXPECT_FLOAT_EQ(view.previousView.row[3].z, -3.0f);
}

// An empty layer's frame does three things: the frame number, the arena
// reset and the device bindings.
class FragmentEmptyFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    system = f3dSystem::Create();
    ASSERT_NE(system, nullptr);
    f3dDeviceParams p = DeviceTestParams(16, 16);
    device = system->CreateDevice(0, nullptr, p, nullptr, false);
    ASSERT_NE(device, nullptr);
  }
  void TearDown() override {
    if (device) {
      EXPECT_EQ(device->Release(), 0);
    }
    if (system) system->Release();
  }
  TempHome home;
  f3dSystem* system = nullptr;
  f3dDevice* device = nullptr;
};

TEST_F(FragmentEmptyFrame, OnlyAdvancesTheFrameResetsTheArenaAndReleasesDeviceBindings) {
  FrameLog log;
  RecordingObserver observer(log);
  fFragmentRenderLayer layer(&observer, device, nullptr, "EffectsBinary\\", "EffectsBinary\\Effects.arc", 0, 4, 0);
  f3dTexture* texture = device->CreateTexture(kF3dFormatA8R8G8B8, 4, 4, 1, 0);
  f3dSamplerState* sampler = device->GetSamplerState(f3dDefaultSamplerDesc());
  f3dTextureBinding* binding = device->GetTextureBinding(texture, sampler);
  device->SetTextureBinding(3, binding);
  device->FlushState();
  void* before = layer.Arena().Allocate(100, 16);

  layer.EndFrame();
  layer.RunFrame();
  EXPECT_EQ(layer.FrameNumber(), 2u);
  EXPECT_EQ(device->TextureBinding(3), nullptr);
  EXPECT_TRUE(device->StateDirty() & (1u << 3));
  EXPECT_EQ(layer.Arena().Allocate(100, 16), before);  // the chunk is free again
  EXPECT_TRUE(log.events.empty());

  device->ReleaseTextureBinding(binding);
  texture->Release();
  sampler->Release();
}

}  // namespace
