// Animation tests' set-up: a started resource system with the animation
// types, a fresh root folder, overlays written there by the animation writer
// and loaded for real, and the debugger output captured for reports.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/fres/fResOverlay.h"
#include "tools/animwriter/AnimWriter.h"

class AnimTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes and loads the overlay; the resource's data (null when it did not load).
  fResOverlay* Load(const overlaywriter::Overlay& overlay, const std::string& name);
  void Unload(fResOverlay* overlay);
  // The overlay loaded, and without the resource `handle` names ("name:ext").
  static bool LoadedWithout(fResOverlay* overlay, const char* handle);
  std::string Reports() const;

  std::filesystem::path m_host;
};
