// Set-up of the model-instance and model-stage tests: a render layer on the
// software device (no effect archive: nothing here draws), the model stage
// on it, one view drawn by a graph whose run the test fills, hand-made
// models in kit memory, and animation roots that publish given bone
// matrices and record what the stage asks of them.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/device/f3dDevice.h"
#include "core/f3dx/f3dxContext.h"
#include "core/fFragment/fFragmentRenderGraph.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderObserver.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fReport.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/frmodel/frModelData.h"
#include "res/frmodel/frModelInstance.h"
#include "res/frmodel/frModelRenderer.h"
#include "tools/animwriter/AnimWriter.h"

// A pose owner with its own bone matrices (kit memory), every output on.
class TestRoot final : public frAnimPoseOwner {
 public:
  explicit TestRoot(frAnimHierarchyData* h, uint8_t outputs = kPoseOutputBones | kPoseOutputFloats | kPoseOutputVisibility);
  ~TestRoot() override;
  void RequestBones(int32_t lod, uint32_t count) override { requests.push_back({lod, count}); }
  Matrix44* bones = nullptr;
  uint8_t* visibilityValues = nullptr;
  std::vector<std::pair<int32_t, uint32_t>> requests;  // (lowest LOD, bones)
};

struct TestPart {
  uint16_t mode = 0, lodMask = 1;
  uint32_t vertexCount = 0;
  uint32_t layoutFlags = 0;  // the vertex layout's flag bits (mode 2: skinned)
};
struct TestModel {
  std::vector<uint16_t> lodBones = {0};
  std::vector<TestPart> parts;
  uint16_t softParts = 0;
  uint16_t particles = 0;  // animated + simulated of each soft part
  frAnimHierarchyData* skeleton = nullptr;
  frModelSetData* set = nullptr;  // a shared set header, else one of its own
};

class ModelStageTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  frAnimHierarchyData* Skeleton(const animwriter::Skeleton& s);
  static animwriter::Skeleton Bones(uint32_t n, const char* prefix = "bone");
  frModelData* Model(const TestModel& desc);
  // The model-set writer's hanging cloth (one soft part, a capsule and a
  // sphere on two bones) on a one-LOD model of `skeleton` (two bones, whose
  // bind matrices become identities).
  frModelData* ClothModel(frAnimHierarchyData* skeleton);
  frModelInstance* Instance(frModelData* model, frAnimPoseOwner* root = nullptr, uint32_t flags = 0);
  // Roots outlive every instance: they go after the instances at tear-down.
  TestRoot& Root(frAnimHierarchyData* h, uint8_t outputs = kPoseOutputBones | kPoseOutputFloats | kPoseOutputVisibility);
  // One frame through the layer: `submit` registers in the observer's view
  // call, `check` runs in the graph's run (after Prepare, before the reset).
  void Frame(const std::function<void()>& submit, const std::function<void()>& check = nullptr);

  class Observer final : public fFragmentRenderObserver {
   public:
    void ViewDrawn(fFragmentView*) override {
      if (submit) submit();
    }
    void NodeBegin(fFragmentNode*) override {}
    void NodeEnd(fFragmentNode*) override {}
    void BucketBegin(fFragmentBucket*) override {}
    void BucketEnd(fFragmentBucket*) override {}
    std::function<void()> submit;
  };
  class Graph final : public fFragmentRenderGraph {
   public:
    Graph(fFragmentRenderLayer* layer, fFragmentView** view) : fFragmentRenderGraph(layer), m_view(view) {}
    void Prepare() override {
      fFragmentRenderGraph::Prepare();
      if (*m_view) (*m_view)->SetDrawn(true);
    }
    void Run() override {
      if (run) run();
    }
    std::function<void()> run;

   private:
    fFragmentView** m_view;
  };

  ReportDisplay saved{};
  std::vector<std::string> reports;
  f3dSystem* system = nullptr;
  f3dDevice* device = nullptr;
  f3dxContext* context = nullptr;
  Observer observer;
  fFragmentRenderLayer* layer = nullptr;
  Graph* graph = nullptr;
  fFragmentView* view = nullptr;
  frModelRenderer* renderer = nullptr;
  std::vector<frModelInstance*> instances;
  std::vector<TestRoot*> roots;
  std::vector<void*> blocks;
  std::vector<frAnimHierarchyData*> skeletons;
};
