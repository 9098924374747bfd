// Set-up of the model-set tests: a headless software device, the resource
// system with the model types (frModelInit), a fresh root folder, overlays
// from the model-set writer loaded for real, a set loaded from its blocks in
// memory without an overlay, and the error reports captured.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/device/f3dDevice.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResOverlay.h"
#include "core/fres/fResOverlayFinalise.h"
#include "res/frmodel/frModelData.h"
#include "tools/modelsetwriter/ModelSetWriter.h"

class ModelSetTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes and loads the set's overlay; the set header, null when it did not load.
  frModelSetData* Load(const modelsetwriter::ModelSet& set);
  // Writes and loads any overlay; the set `name`'s header, null when it did not load.
  frModelSetData* LoadOverlay(const overlaywriter::Overlay& overlay, const std::string& name);
  frModelData* FindModel(const std::string& name);
  void Unload();
  // The set loaded from its blocks without an overlay, through the same
  // builder and load record as an overlay's part: the header lives in kit
  // memory, its first `recordBytes` bytes handed over as the record's block;
  // members are not bound.
  frModelSetData* LoadDirect(const modelsetwriter::Written& w, uint32_t recordBytes = 24);
  // A built entry released by a fresh loader, as the resource system does
  // when a block goes.
  void ReleaseDirectEntry(uint32_t value);
  void UnloadDirect();
  std::string Reports() const;
  // What went to the log (notes that show no box).
  std::string Log() const;

  f3dSystem* system = nullptr;
  f3dDevice* device = nullptr;
  fResOverlay* overlay = nullptr;
  fResHandle* handle = nullptr;
  std::vector<fResHandle*> models;
  frModelSetData* direct = nullptr;
  fResLoadRecord* directLoad = nullptr;
  uint32_t directBlocks = 0;  // entries built
  std::filesystem::path m_host;

 private:
  fResDataLoader* DirectLoader() const;
  std::vector<fResEntryValue> m_directEntries;
  std::vector<uint8_t> m_directBytes;
  uint32_t m_directRecordBytes = 24;
};

// A set with one stream, one declaration and one model using them.
modelsetwriter::ModelSet SimpleSet();
