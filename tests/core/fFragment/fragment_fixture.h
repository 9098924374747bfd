// Shared set-up of the render pipeline tests: a layer with a recording
// observer, recording stages and graphs that log the frame's calls, test
// objects, and capture of the layer's reports.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentRenderGraph.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderObserver.h"
#include "core/fFragment/fFragmentStage.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fReport.h"

// One ordered log of everything the recording parts see.
struct FrameLog {
  std::vector<std::string> events;
  std::map<const void*, std::string> names;  // views and graphs by name
  std::string Name(const void* p) const {
    auto it = names.find(p);
    return it == names.end() ? "?" : it->second;
  }
};

class RecordingObserver final : public fFragmentRenderObserver {
 public:
  explicit RecordingObserver(FrameLog& log) : m_log(log) {}
  void ViewDrawn(fFragmentView* view) override { m_log.events.push_back("ViewDrawn " + m_log.Name(view)); }
  void NodeBegin(fFragmentNode*) override { m_log.events.push_back("NodeBegin"); }
  void NodeEnd(fFragmentNode*) override { m_log.events.push_back("NodeEnd"); }
  void BucketBegin(fFragmentBucket*) override { m_log.events.push_back("BucketBegin"); }
  void BucketEnd(fFragmentBucket*) override { m_log.events.push_back("BucketEnd"); }

 private:
  FrameLog& m_log;
};

// A stage that logs its frame hooks as "<tag> <hook number>".
class RecordingStage final : public fFragmentStage {
 public:
  RecordingStage(fFragmentRenderLayer* layer, FrameLog& log, std::string tag)
      : fFragmentStage(layer, tag.c_str()), m_log(log), m_tag(std::move(tag)) {}
  void SubmissionOpen() override { Log(0); }
  void SubmissionClose() override { Log(1); }
  void FrameClose() override { Log(2); }
  void FrameReset() override { Log(4); }
  void FrameFinish() override { Log(5); }
  void PassBegin(fFragmentView*, fFragmentPass*) override { Log(6); }
  void PassEnd(fFragmentView*, fFragmentPass*) override { Log(7); }
  void DrawBucket(fFragmentView*, fFragmentPass*, fFragmentBucket*) override { Log(8); }

 private:
  void Log(int hook) { m_log.events.push_back(m_tag + " " + std::to_string(hook)); }
  FrameLog& m_log;
  std::string m_tag;
};

// A graph whose prepare step marks the views its scene nodes would draw.
class TestGraph final : public fFragmentRenderGraph {
 public:
  TestGraph(fFragmentRenderLayer* layer, FrameLog& log) : fFragmentRenderGraph(layer), m_log(log) {}
  void Prepare() override {
    fFragmentRenderGraph::Prepare();
    m_log.events.push_back("Prepare " + m_log.Name(this));
    for (fFragmentView* v : draws) v->SetDrawn(true);
  }
  void Run() override { m_log.events.push_back("Run " + m_log.Name(this)); }
  std::vector<fFragmentView*> draws;

 private:
  FrameLog& m_log;
};

// A graph whose run does what the test gives it (a scene render node's pass draws).
class RunGraph final : public fFragmentRenderGraph {
 public:
  explicit RunGraph(fFragmentRenderLayer* layer) : fFragmentRenderGraph(layer) {}
  void Run() override {
    if (run) run();
  }
  std::function<void()> run;
};

class TestObject final : public fFragmentObject {
 public:
  TestObject(fFragmentStage* stage, int id) : fFragmentObject(stage), id(id) {}
  void Setup(f3dDevice*) override {}
  void Draw(f3dDevice*) override {}
  int id;
};

// The Geometry stage with a bucket hook and depth-record function that log
// the objects they reach as "<bucket index>:<object id>".
class RecordingGeometryStage final : public fFragmentGeometryStage {
 public:
  explicit RecordingGeometryStage(fFragmentRenderLayer* layer) : fFragmentGeometryStage(layer, nullptr) {
    SetDepthDraw(this, &DrawDepth);
  }
  void DrawBucket(fFragmentView*, fFragmentPass*, fFragmentBucket* bucket) override {
    fFragmentGeometryRecord* first = BucketRun(bucket);
    if (!first) return;
    fFragmentGeometryRecord* end = RunEnd(first);
    for (fFragmentGeometryRecord* r = first; r != end; r = r->Next()) Log(bucket->Index(), r->object);
    SetPending(end);
  }
  std::vector<std::string> drawn;

 private:
  static fFragmentDepthRecord* DrawDepth(void* context, fFragmentDepthRecord* record) {
    auto* self = static_cast<RecordingGeometryStage*>(context);
    fFragmentBucket* bucket = record->object->MaterialInstance()->Binding(self->CurrentPass())->Bucket();
    self->Log(bucket->Index(), record->object);
    return static_cast<fFragmentDepthRecord*>(record->next);
  }
  void Log(uint32_t bucket, fFragmentObject* o) {
    drawn.push_back(std::to_string(bucket) + ":" + std::to_string(static_cast<TestObject*>(o)->id));
  }
};

// Texts of the error reports made while it lives (shown as message boxes in
// a windowed display; the box answers Ignore).
class ReportCapture {
 public:
  ReportCapture();
  ~ReportCapture();
  std::vector<std::string> texts;

 private:
  ReportDisplay m_saved;
};

class FragmentLayer : public ::testing::Test {
 protected:
  void SetUp() override { MakeLayer(0, 4); }
  void TearDown() override { delete layer; }
  void MakeLayer(uint32_t extraPasses, uint32_t stageCapacity, uint32_t arenaReserve = 0) {
    delete layer;
    layer = new fFragmentRenderLayer(&observer, nullptr, nullptr, "EffectsBinary\\", "EffectsBinary\\Effects.arc",
                                     extraPasses, stageCapacity, arenaReserve);
  }
  // Draws a whole pass through the view, as a scene render node does.
  void DrawPass(fFragmentView* view, uint32_t passIndex) {
    fFragmentPass* pass = layer->Pass(passIndex);
    layer->BeginPassDraw(view, pass);
    for (uint32_t b = 0; b < pass->BucketCapacity(); ++b) layer->DrawBucket(pass->Bucket(b));
    layer->EndPassDraw();
  }

  FrameLog log;
  RecordingObserver observer{log};
  fFragmentRenderLayer* layer = nullptr;
};
