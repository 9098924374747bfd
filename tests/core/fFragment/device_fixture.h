// A render layer on the software device over an effect archive the test
// writes: the project's own globals effect plus the members a test names,
// compiled from effect-tool sources, and helpers that read globals back.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/device/f3dDevice.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentDrawContext.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "tests/core/fFragment/fragment_fixture.h"

// An archive member: a name and its effect source (empty: no effect).
using ArchiveMember = std::pair<std::string, std::string>;

// The project's globals effect source, edited by dropping lines that hold any
// of the given words.
std::string GlobalIncludeSource(const std::vector<std::string>& dropping = {});

class DeviceLayer : public ::testing::Test {
 protected:
  static constexpr uint32_t kWidth = 32, kHeight = 16;
  void SetUp() override;
  void TearDown() override;
  // Writes the archive and builds the layer over it (any earlier layer goes).
  void MakeLayer(const std::vector<ArchiveMember>& members);
  // The globals' values as floats, as ints.
  std::vector<float> Floats(f3dxEffectParameter* p, uint32_t count);
  int32_t Int(f3dxEffectParameter* p);
  // The object an object-holding global holds.
  void* Object(f3dxEffectParameter* p);
  // The back buffer as RGBA bytes.
  std::vector<uint8_t> BackBuffer();

  std::filesystem::path dir;
  f3dSystem* system = nullptr;
  f3dDevice* device = nullptr;
  f3dxContext* context = nullptr;
  FrameLog log;
  RecordingObserver observer{log};
  fFragmentRenderLayer* layer = nullptr;
};
