// Set-up of the font tests: a headless software device with an effect
// context, the resource system, fonts written by the font writer and loaded
// from real overlays, the font module started in the mode a test asks for,
// and the error reports captured.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/device/f3dDevice.h"
#include "core/f3dx/f3dxContext.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResOverlay.h"
#include "res/frFont/frFont.h"
#include "tests/support/TempHome.h"
#include "tools/fontwriter/FontWriter.h"

class FontTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kWidth = 64, kHeight = 32;
  void SetUp() override;
  void TearDown() override;
  // Starts the module (the type registered) with these arguments.
  void Start(int32_t edgeA, int32_t edgeB, int32_t flags, bool withContext = false);
  // Loads the fonts in one overlay; the record named `name` (null when its
  // data did not load).
  fFont* LoadFonts(const std::vector<fontwriter::Font>& fonts, const std::vector<fontwriter::Bytes>& data = {},
                   const std::vector<int64_t>& sizes = {}, size_t recordBytes = 32);
  // Loads a font overlay as built; `damage` may change its files first. The
  // record of the first font named (null when its data did not load).
  using FileDamage = std::function<void(std::vector<overlaywriter::OutFile>&)>;
  fFont* LoadOverlay(const overlaywriter::Overlay& overlay, const std::vector<std::string>& names,
                     const FileDamage& damage = {});
  fFont* Find(const char* name);
  void UnloadAll();
  std::string Reports() const;
  size_t ReportCount() const;
  // One texel of the atlas as {B, G, R, A}.
  std::vector<uint8_t> AtlasTexel(uint32_t x, uint32_t y);

  TempHome home;
  f3dSystem* system = nullptr;
  f3dDevice* device = nullptr;
  f3dxContext* context = nullptr;
  std::filesystem::path m_host;
  std::vector<fResOverlay*> overlays;
  std::vector<fResHandle*> handles;
  int m_loads = 0;
};
