// Set-up of the render resource tests: a headless software device with an
// effect context, the resource system with the Texture type, a fresh root
// folder, overlays from the fragment writer loaded for real, and the error
// reports captured.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/device/f3dDevice.h"
#include "core/f3dx/f3dxContext.h"
#include "core/fres/fResOverlay.h"
#include "tests/support/TempHome.h"
#include "tools/fragmentwriter/FragmentWriter.h"

class RenderResourceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes and loads the overlay (named `name`); the overlay, loaded or not.
  fResOverlay* Load(const overlaywriter::Overlay& overlay, const std::string& name);
  void Unload(fResOverlay* overlay);
  // The error reports made since set-up, joined by newlines.
  std::string Reports() const;
  // Loads the overlay twice, as "one" and "two" of one group, so the second
  // shares the first one's shared blocks.
  void LoadTwice(const overlaywriter::Overlay& overlay, fResOverlay*& one, fResOverlay*& two);

  TempHome home;
  f3dSystem* system = nullptr;
  f3dDevice* device = nullptr;
  f3dxContext* context = nullptr;
  std::filesystem::path m_host;
};

// Makes the overlay's first plain block (its first symbol's data) a shared
// block, cut to `bytes` bytes; definitions and relocations follow it.
void ShareFirstBlock(overlaywriter::Overlay& overlay, size_t bytes);
