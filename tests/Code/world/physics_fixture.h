// Shared set-up of the physics tests: a world, a catcher of the physics
// layer's reports, level geometry added the way the static-geometry loader
// does (ground-body fixtures whose side record names no body), and stepping.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "Code/world/PhysicsWorld.h"
#include "core/runtime/fReport.h"

struct PhysicsReportCatcher : ReportListener {
  PhysicsReportCatcher() { ReportListenerAttach(this, PhysicsReportChannel()); }
  void OnReport(ReportRecord& record) override {
    ++count;
    last = record.text;
    record.result = kReportIgnored;
  }
  int count = 0;
  std::string last;
};

class PhysicsTest : public ::testing::Test {
 protected:
  // A level-geometry box, category 0x100000 as the loader gives it.
  void AddLevelBox(float cx, float cy, float hw, float hh);
  // Exactly n engine steps.
  void Steps(int n) {
    for (int i = 0; i < n; ++i) world.Advance(PhysicsWorld::kStep * 1.0001f);
  }
  // A dynamic box of density 1 at (x, y).
  PhysicsBody* DynamicBox(float x, float y, float w = 1, float h = 1, const uint32_t* category = nullptr);

  PhysicsReportCatcher reports;
  PhysicsWorld world;
};
