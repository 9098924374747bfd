// Animation tests' set-up: a started resource system with the animation
// types, a fresh root folder, overlays written there by the animation writer
// and loaded for real, and the debugger output and error reports captured.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "core/fres/fResKitTypes.h"
#include "core/fres/fResOverlay.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/runtime/fMemory.h"
#include "res/franim/frAnimClip.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimMappingData.h"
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

// A resource loaded from its blocks without an overlay, through the builder
// and the load record as a part's build loads it: the record copied into kit
// memory (where `damage` may change it), then the blocks of `ids` in that
// order (the written block of each id, empty past them). The destructor
// releases it with a fresh loader, as the unload does.
template <typename Record, typename Loader>
class AloneLoad {
 public:
  AloneLoad(const animwriter::Resource& r, const std::vector<uint32_t>& ids, void (*damage)(Record&) = nullptr)
      : record(static_cast<Record*>(MemAllocAligned(16, sizeof(Record)))) {
    std::memcpy(static_cast<void*>(record), r.record.data(), sizeof(Record));
    if (damage) damage(*record);
    animwriter::Bytes bytes;
    for (uint32_t id : ids) {
      const animwriter::Bytes block = id < r.blocks.size() ? r.blocks[id] : animwriter::Bytes();
      m_entries.push_back({id, uint32_t(block.size())});
      bytes.insert(bytes.end(), block.begin(), block.end());
    }
    fResBytesStream stream(bytes.data(), bytes.size());
    load = fResLoadAlone(MakeLoader(), Type(), record, m_entries.data(), uint32_t(m_entries.size()), stream);
  }
  ~AloneLoad() {
    fResReleaseAlone(MakeLoader(), m_entries.data(), load);
    MemFree(record);
  }
  AloneLoad(const AloneLoad&) = delete;
  AloneLoad& operator=(const AloneLoad&) = delete;

  Record* record;
  fResLoadRecord* load = nullptr;

 private:
  // The type the record's load is filed under, which the memory queries ask.
  static fResType* Type() {
    if constexpr (std::is_same_v<Record, AnimationSetData>) return fResKitTypeGet(kResTypeAnimationSet);
    else if constexpr (std::is_same_v<Record, BlendHierarchyData>) return fResKitTypeGet(kResTypeBlendHierarchy);
    else return fResKitTypeGet(kResTypeHierarchyMapping);
  }
  Loader* MakeLoader() {
    auto* loader = new Loader(record, "alone");
    loader->m_held = {reinterpret_cast<const uint8_t*>(record), sizeof(Record)};
    return loader;
  }
  std::vector<fResEntryValue> m_entries;
};
