// Set-up of the landscape tests: a headless software device, the resource
// system with the landscape type, a fresh root folder, overlays from the
// landscape writer loaded for real, and the error reports captured.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/device/f3dDevice.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResOverlay.h"
#include "res/frLandscape/fLandscape.h"
#include "tools/landscapewriter/LandscapeWriter.h"

class LandscapeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes and loads the overlay; the landscape record, null when it did not load.
  fLandscape* Load(const overlaywriter::Overlay& overlay);
  void Unload();
  std::string Reports() const;
  // What went to the log (notes that show no box).
  std::string Log() const;

  f3dSystem* system = nullptr;
  f3dDevice* device = nullptr;
  fResOverlay* overlay = nullptr;
  fResHandle* handle = nullptr;
  std::filesystem::path m_host;
};
