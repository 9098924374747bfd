#include "modelstage_fixture.h"

#include <algorithm>
#include <cstring>

#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"
#include "res/frmodel/frModelHierarchyRemap.h"
#include "res/frmodel/frModelVertexLayout.h"
#include "tools/modelsetwriter/ModelSetWriter.h"
#include "tests/support/TestDevice.h"

namespace {
std::vector<std::string>* g_reports = nullptr;

void* Zeroed(std::vector<void*>& blocks, size_t bytes) {
  void* p = MemAllocAligned(16, bytes ? bytes : 16, 0);
  std::memset(p, 0, bytes ? bytes : 16);
  blocks.push_back(p);
  return p;
}

const Matrix44 kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
}  // namespace

TestRoot::TestRoot(frAnimHierarchyData* h, uint8_t outputs) : frAnimPoseOwner(h, outputs) {
  const uint32_t n = h->boneCount;
  bones = static_cast<Matrix44*>(MemAllocAligned(16, (n ? n : 1) * sizeof(Matrix44), 0));
  for (uint32_t i = 0; i < n; ++i) bones[i] = kIdentity;
  currentBones = bones;
  visibilityValues = static_cast<uint8_t*>(MemAlloc(h->visibilityCount + 1));
  std::memset(visibilityValues, 1, h->visibilityCount + 1);
  currentVisibility = visibilityValues;
}

TestRoot::~TestRoot() {
  MemFree(bones);
  MemFree(visibilityValues);
}

void ModelStageTest::SetUp() {
  g_reports = &reports;
  saved = ReportGetDisplay();
  ReportSetDisplay({[] { return false; }, [](const char*, const char* text, uint32_t) -> int32_t {
                      if (g_reports) g_reports->push_back(text);
                      return 5;
                    }});
  InitSharedNameTable();
  system = f3dSystem::Create();
  ASSERT_NE(system, nullptr);
  const f3dDeviceParams p = DeviceTestParams(16, 16);
  device = system->CreateDevice(0, nullptr, p, nullptr, false);
  ASSERT_NE(device, nullptr);
  context = f3dxContext::Create(device, 65536);
  ASSERT_NE(context, nullptr);
  layer = new fFragmentRenderLayer(&observer, device, context, "EffectsBinary\\", "C:\\no\\such\\Effects.arc", 1, 4, 0);
  graph = new Graph(layer, &view);
  layer->AddGraph(graph);
  renderer = new frModelRenderer(layer);
  view = new fFragmentView(graph);
  reports.clear();  // the missing effect archive
}

void ModelStageTest::TearDown() {
  for (frModelInstance* i : instances) delete i;
  for (TestRoot* r : roots) delete r;
  delete view;
  view = nullptr;
  delete renderer;
  layer->RemoveGraph(graph);
  delete graph;
  delete layer;
  frModelClearVertexLayouts();
  for (frAnimHierarchyData* h : skeletons) frModelFreeHierarchyRemaps(h);
  for (frAnimHierarchyData* h : skeletons) animwriter::FreeSkeleton(h);
  for (void* b : blocks) MemFree(b);
  if (context) context->Release();
  if (device) device->Release();
  if (system) system->Release();
  ReleaseSharedNameTable();
  ReportSetDisplay(saved);
  g_reports = nullptr;
}

frAnimHierarchyData* ModelStageTest::Skeleton(const animwriter::Skeleton& s) {
  std::vector<std::string> names;
  skeletons.push_back(animwriter::RelocateSkeleton(animwriter::StoredSkeleton(s, names), names));
  return skeletons.back();
}

animwriter::Skeleton ModelStageTest::Bones(uint32_t n, const char* prefix) {
  animwriter::Skeleton s;
  for (uint32_t i = 0; i < n; ++i) s.bones.push_back({prefix + std::to_string(i), uint8_t(i ? i - 1 : 255)});
  return s;
}

frModelData* ModelStageTest::Model(const TestModel& desc) {
  auto* m = static_cast<frModelData*>(Zeroed(blocks, sizeof(frModelData)));
  m->set = desc.set ? desc.set : static_cast<frModelSetData*>(Zeroed(blocks, sizeof(frModelSetData)));
  m->lodCount = uint16_t(desc.lodBones.size());
  auto* lods = static_cast<frModelLod*>(Zeroed(blocks, desc.lodBones.size() * sizeof(frModelLod)));
  for (size_t i = 0; i < desc.lodBones.size(); ++i) lods[i].boneCount = desc.lodBones[i];
  m->lods = lods;
  m->partCount = uint16_t(desc.parts.size());
  auto* parts = static_cast<frModelPart*>(Zeroed(blocks, desc.parts.size() * sizeof(frModelPart)));
  for (size_t i = 0; i < desc.parts.size(); ++i) {
    const TestPart& t = desc.parts[i];
    parts[i].flags = t.mode;
    parts[i].lodMask = t.lodMask;
    parts[i].vertexCount = t.vertexCount;
    parts[i].layout = frModelFindVertexLayout(nullptr, t.mode == 2 ? (t.layoutFlags | 2) : t.mode, nullptr);
  }
  m->parts = parts;
  m->softPartCount = desc.softParts;
  auto* soft = static_cast<uint8_t*>(Zeroed(blocks, desc.softParts * sizeof(frModelSoftPart)));
  // The parts share one stream whose copy holds their particles (bone 0,
  // no weight) and their free and collision weights, so they pass the checks.
  auto* stream = static_cast<frModelStream*>(Zeroed(blocks, sizeof(frModelStream)));
  stream->cpuBytes = desc.particles * 28u;
  stream->cpu = static_cast<uint8_t*>(Zeroed(blocks, stream->cpuBytes));
  for (uint32_t i = 0; i < desc.softParts; ++i) {
    frModelSoftPart& part = reinterpret_cast<frModelSoftPart*>(soft)[i];
    part.stream = stream;
    part.lodMask = 1;
    const uint16_t animated = uint16_t(desc.particles / 2), simulated = uint16_t(desc.particles - animated);
    std::memcpy(soft + i * sizeof(frModelSoftPart) + 20, &animated, 2);
    std::memcpy(soft + i * sizeof(frModelSoftPart) + 22, &simulated, 2);
    part.freeWeightOffset = desc.particles * 20u;
    part.collisionWeightOffset = part.freeWeightOffset + simulated * 4u;
  }
  m->softParts = reinterpret_cast<frModelSoftPart*>(soft);
  m->skeleton = desc.skeleton;
  return m;
}

frModelData* ModelStageTest::ClothModel(frAnimHierarchyData* skeleton) {
  using namespace modelsetwriter;
  const ModelSet set = HangingClothSet();
  const modelsetwriter::Model& source = set.models[0];
  frModelData* m = Model({.lodBones = {2}, .skeleton = skeleton});
  for (uint32_t i = 0; i < skeleton->boneCount; ++i) skeleton->matrices.Get()[i] = kIdentity;
  auto copy = [&](const Bytes& bytes) {
    void* p = Zeroed(blocks, bytes.size());
    std::memcpy(p, bytes.data(), bytes.size());
    return static_cast<uint8_t*>(p);
  };
  auto* stream = static_cast<frModelStream*>(Zeroed(blocks, sizeof(frModelStream)));
  stream->cpuBytes = uint32_t(set.streams[0].cpu.size());
  stream->cpu = copy(set.streams[0].cpu);
  auto* part = reinterpret_cast<frModelSoftPart*>(copy(SoftPartRecord(source.softParts[0])));
  part->stream = stream;  // the file's stream index, fixed up
  part->format = nullptr;
  m->softPartCount = 1;
  m->softParts = part;
  m->capsuleCount = 1;
  m->capsules = copy(CapsuleRecord(source.capsuleList[0]));
  m->sphereCount = 1;
  m->spheres = copy(SphereRecord(source.sphereList[0]));
  return m;
}

frModelInstance* ModelStageTest::Instance(frModelData* model, frAnimPoseOwner* root, uint32_t flags) {
  instances.push_back(new frModelInstance(renderer, nullptr, model, root, flags));
  return instances.back();
}

TestRoot& ModelStageTest::Root(frAnimHierarchyData* h, uint8_t outputs) {
  roots.push_back(new TestRoot(h, outputs));
  return *roots.back();
}

void ModelStageTest::Frame(const std::function<void()>& submit, const std::function<void()>& check) {
  observer.submit = submit;
  graph->run = check;
  layer->EndFrame();
  layer->RunFrame();
  observer.submit = nullptr;
  graph->run = nullptr;
}
