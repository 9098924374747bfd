// libFuzzer target of the sound resources: the input's bytes describe a
// sound overlay (sounds with channel and frame counts that may disagree with
// their PCM stream, descriptions whose stored variant counts may disagree
// with their arrays, arrays in a part loaded later, variants with null
// sounds), which the overlay writer lays out and the game's overlay slot
// loads for real. Every description is then picked from repeatedly, before
// and after the later part loads, and every sample a pick hands out is read,
// so an entry or array that is not checked is read past its end.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Code/Game/MusicPlayer.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Winbox/SoundBank.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResOverlay.h"
#include "core/runtime/fReport.h"
#include "tools/overlaywriter/SoundOverlay.h"

namespace fs = std::filesystem;
using namespace overlaywriter;

namespace {

uint32_t g_sink = 0;
fs::path g_dir;

struct Cursor {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint32_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t Word() { return Byte() | Byte() << 8; }
};

OverlayManager* Start() {
  static OverlayManager* manager = nullptr;
  if (manager) return manager;
  ReportSetDisplay({[] { return false; }, [](const char*, const char*, uint32_t) -> int32_t { return 5; }});
  g_dir = fs::temp_directory_path() / ("soundfuzz_" + std::to_string(getpid()));
  fs::create_directories(g_dir / "_Win32");
  fs::current_path(g_dir);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_dir, ignored);
  });
  QKAudioTypeInit();
  SoundEffectDescTypeInit();
  manager = new OverlayManager;
  return manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OverlayManager* manager = Start();
  Cursor in{data, size};
  std::vector<Sound> sounds(in.Byte() % 4);
  std::vector<SoundEffect> effects(in.Byte() % 4);
  for (size_t i = 0; i < sounds.size(); ++i) {
    Sound& s = sounds[i];
    s.name = "s" + std::to_string(i);
    s.channels = uint8_t(in.Byte() % 3);
    s.frames = in.Word() % 2048;
    const int32_t full = int32_t(s.channels * s.frames * 2);
    s.pcmBytes = full + int32_t(int8_t(in.Byte()));
    if (s.pcmBytes < 0) s.pcmBytes = 0;
    s.flags = uint16_t(in.Word());
  }
  for (size_t k = 0; k < effects.size(); ++k) {
    SoundEffect& e = effects[k];
    e.name = "e" + std::to_string(k);
    const uint32_t bits = in.Byte();
    e.flags = (bits & 7) | (in.Byte() % 8) << 3;
    e.count = int32_t(in.Byte() % 8);
    e.nullArray = (bits & 8) != 0;
    e.variants.resize(in.Byte() % 5);
    for (SoundVariant& v : e.variants) {
      const uint32_t index = in.Byte();
      v.sound = index < sounds.size() ? int32_t(index) : -1;
      v.volumeMin = float(in.Byte()) / 255.0f;
      v.volumeMax = float(in.Byte()) / 255.0f;
    }
    if (bits & 16) e.count = -1;  // the array's own length
    e.streamed = (bits & 32) != 0;
    e.arraySkew = bits >> 6;  // the array 0 to 3 bytes into its block
  }
  std::string error;
  if (!Write(SoundOverlay(sounds, effects), "_Win32/fuzz", &error)) return 0;
  manager->SetOverlaySlot(0, "fuzz");
  auto pickAll = [&] {
    for (const SoundEffect& e : effects) {
      SoundEffectDesc* d = FindSoundEffectDesc(e.name.c_str());
      const uint32_t stored = e.count >= 0 ? uint32_t(e.count) : uint32_t(e.variants.size());
      if (d && d->VariantCount() != stored) std::abort();  // a description is never rewritten
      SoundPlayParams p;
      for (int pick = 0; d && pick < 8; ++pick) {
        if (!PickSoundVariant(d, nullptr, p)) continue;
        const int16_t* samples = p.sound->Samples();
        const uint64_t count = p.sound->PcmBytes() / 2;
        for (uint64_t i = 0; samples && i < count; ++i) g_sink += uint16_t(samples[i]);
      }
    }
  };
  pickAll();
  if (fResOverlay* overlay = manager->Overlay(0); overlay && overlay->ContainsPart("streamed")) {
    g_fResManager->Lock();
    overlay->LoadPart("streamed", fString(), -1.0f, 0);
    g_fResManager->Unlock();
    pickAll();
  }
  for (const Sound& s : sounds)
    if (SoundBankEntry* entry = MusicPlayer::FindTrack(s.name.c_str()))
      if (entry->PcmBytes() && !entry->Samples()) std::abort();  // a loaded sound always has its data
  manager->SetOverlaySlot(0, "");
  return 0;
}
