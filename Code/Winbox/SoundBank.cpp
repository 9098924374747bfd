// The two sound resource types and their loaders (see the header). A QKAudio
// entry's PCM size comes from its channel and frame counts, which are outside
// input: a stream shorter than that fails the load with a report before
// anything is allocated. A description is used as stored: its variant array
// may lie in a part that loads later (the word reads 0 until then), so each
// pick reads the description, its array and the picked sound through the
// checked reader.
#include "Code/Winbox/SoundBank.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Code/Game/GameUtility.h"
#include "Code/Game/OverlayManager.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResOverlay.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/fres/fResRecordReader.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"

namespace {

void ReportSound(const char* type, const char* name, const char* what, const char* function) {
  char text[320];  // `what` may sit in the thread's format buffer
  std::snprintf(text, sizeof text, "%s %s: %s", type, name, what);
  ReportMessage(kReportError, nullptr, text, "Audio", 0, __FILE__, __LINE__, function);
}

void FreePcm(SoundBankEntry* entry) {
  if (fPtr32<int16_t>* holder = entry->pcm.Get()) {
    MemFree(holder->Get());
    MemFree(holder);
  }
  entry->pcm = nullptr;
}

class SoundBankLoader final : public fResDataLoader {
 public:
  SoundBankLoader(SoundBankEntry* entry, const char* name) : m_entry(entry) {
    std::snprintf(m_name, sizeof m_name, "%s", name ? name : "");
  }

  // Runs on the loading heap, so the holder and the block live with the part.
  // The record must lie whole inside its block before a word of it is read.
  // The first entry is the sound's one block: a later one, whatever its id,
  // would drop what the first made, so it is left out.
  bool PrepareRequest(uint32_t size, uint32_t value) override {
    if (AfterFirstEntry(value)) {
      ReportSound("QKAudio", m_name, TempFormat("a second block (0x%X) is left out", value),
                  "SoundBankLoader::PrepareRequest");
      return false;
    }
    if (const fResRecordReader reader = Reader(m_entry); !reader.Record<SoundBankEntry>()) {
      ReportSound("QKAudio", m_name, TempFormat("its record does not fit its block (%s)", reader.Why()),
                  "SoundBankLoader::PrepareRequest");
      return false;
    }
    m_entry->pcm = nullptr;  // the stored word means nothing
    m_ownsPcm = true;
    const uint64_t bytes = m_entry->PcmBytes();
    if (bytes > size) {
      ReportSound("QKAudio", m_name,
                  TempFormat("its data holds %u bytes of the %llu its %u channels and %u frames need", size,
                             static_cast<unsigned long long>(bytes), unsigned(m_entry->channels),
                             unsigned(m_entry->frameCount)),
                  "SoundBankLoader::PrepareRequest");
      return false;
    }
    auto* holder = static_cast<fPtr32<int16_t>*>(MemAlloc(sizeof(fPtr32<int16_t>)));
    void* block = MemAllocAligned(16, bytes ? size_t(bytes) : 16);
    if (!holder || !block) {
      MemFree(holder);
      MemFree(block);
      ReportSound("QKAudio", m_name, "no memory for its data", "SoundBankLoader::PrepareRequest");
      return false;
    }
    *holder = static_cast<int16_t*>(block);
    m_entry->pcm = holder;
    return true;
  }

  bool ReadEntry(fResEntryStream& stream, uint32_t size, uint32_t) override {
    const uint32_t bytes = uint32_t(m_entry->PcmBytes());  // checked against size when prepared
    int16_t* block = m_entry->Samples();
    if (!block || !stream.Read(block, bytes) || (size > bytes && !stream.Skip(size - bytes))) {
      FreePcm(m_entry);
      ReportSound("QKAudio", m_name, "its data cannot be read", "SoundBankLoader::ReadEntry");
      return false;
    }
    return true;
  }

  // Only a record this loader prepared and did not build is touched.
  void ReleaseBlock(uint32_t) override {
    if (m_ownsPcm) FreePcm(m_entry);
  }
  bool LoadsWithout(uint32_t value) override { return AfterFirstEntry(value); }
  // The samples are the built entry's from here.
  void Build(uint32_t) override { m_ownsPcm = false; }
  // Told once for the built block: at unload by a fresh loader, or by this
  // one when the part fails or a later entry gives the sound up.
  void ReleaseEntry(uint32_t) override { FreePcm(m_entry); }

 private:
  SoundBankEntry* m_entry;
  bool m_ownsPcm = false;  // the record passed its check and its PCM word is this loader's, not yet built
  char m_name[64];
};

// A description has nothing to prepare; bytes an entry carries are passed over.
class SoundEffectDescLoader final : public fResDataLoader {
 public:
  bool ReadEntry(fResEntryStream& stream, uint32_t size, uint32_t) override { return size == 0 || stream.Skip(size); }
};

class QKAudioType final : public fResType {
 public:
  using fResType::fResType;
  bool BuildsResources() const override { return true; }
  void ClaimRanges(const fResRecordReader&, fResClaims& out) const override { out.Record(sizeof(SoundBankEntry)); }
  void* CreateResourceObjectInContext(const char* name, void* data) override {
    return data ? new SoundBankLoader(static_cast<SoundBankEntry*>(data), name) : nullptr;
  }
  bool GetMemoryUsage(fResMemoryUsage& out, void*) override {
    out = {0, sizeof(SoundBankEntry)};
    return true;
  }
};

class SoundEffectDescType final : public fResType {
 public:
  using fResType::fResType;
  // The description and the variant array its word names (a pick writes
  // the description's flags and reads one variant).
  void ClaimRanges(const fResRecordReader& record, fResClaims& out) const override {
    out.Record(sizeof(SoundEffectDesc));
    const auto* description = record.Record<SoundEffectDesc>();
    fResSpan variants;
    if (description && record.Range(offsetof(SoundEffectDesc, variants), description->VariantCount(),
                                     sizeof(SoundEffectVariant), &variants))
      out.Table(variants);
  }
  void* CreateResourceObjectInContext(const char*, void* data) override {
    return data ? new SoundEffectDescLoader : nullptr;
  }
  bool GetMemoryUsage(fResMemoryUsage& out, void*) override {
    out = {0, sizeof(SoundEffectDesc)};
    return true;
  }
};

fResType* MakeQKAudioType(const fResTypeDescriptor& d) { return new QKAudioType(d.tag, d.name, d.version, d.extension); }
fResType* MakeSoundEffectDescType(const fResTypeDescriptor& d) {
  return new SoundEffectDescType(d.tag, d.name, d.version, d.extension);
}

// The data word of "name:extension" in the game's overlay set.
uintptr_t FindInOverlays(const fString& name, const char* extension) {
  OverlayManager* overlays = OverlayManager::Get();
  if (!overlays || !overlays->GetContainer() || name.IsEmpty()) return 0;
  fResHandle handle(name.ConcatCString(":").ConcatCString(extension), overlays->GetContainer());
  return handle.Record() ? handle.Record()->data : 0;
}

}  // namespace

void QKAudioTypeInit() { fResKitTypeStart(kResTypeQKAudio, &MakeQKAudioType); }
void QKAudioTypeShutdown() { fResKitTypeStop(kResTypeQKAudio); }
void SoundEffectDescTypeInit() { fResKitTypeStart(kResTypeSoundEffectDesc, &MakeSoundEffectDescType); }
void SoundEffectDescTypeShutdown() { fResKitTypeStop(kResTypeSoundEffectDesc); }

SoundEffectDesc* FindSoundEffectDesc(const fString& name) {
  return reinterpret_cast<SoundEffectDesc*>(FindInOverlays(name, "sfx") & ~uintptr_t(3));
}

SoundBankEntry* FindLoadedSound(const fString& name) {
  // Only a sound its loader built: the record whole in its block, its PCM word set.
  const void* data = reinterpret_cast<const void*>(FindInOverlays(name, "aud"));
  const fResType* sounds = fResKitTypeGet(kResTypeQKAudio);
  fResSpan sound;
  if (!sounds || !fResRecordReader::Loaded(data).Target(data, sizeof(SoundBankEntry), &sound, sounds)) return nullptr;
  return reinterpret_cast<SoundBankEntry*>(const_cast<uint8_t*>(sound.data));
}

bool PickSoundVariant(SoundEffectDesc* description, const SoundPlayOptions* options, SoundPlayParams& out) {
  std::memset(&out, 0, sizeof out);
  if (!description) return false;
  // The description, its array (in a part not loaded yet the word reads 0)
  // and the picked variant's sound must all lie in loaded blocks, the sound
  // being a sound's data; otherwise nothing is picked this time.
  const fResRecordReader reader = fResRecordReader::Loaded(description);
  if (!reader.Record<SoundEffectDesc>()) return false;
  const uint32_t count = description->VariantCount();
  fResSpan variants;
  if (count == 0 ||
      !reader.Range(offsetof(SoundEffectDesc, variants), count, sizeof(SoundEffectVariant), &variants))
    return false;
  uint32_t index;
  if (description->NoRepeat() && count >= 2) {
    index = uint32_t(NextRandomInt()) % (count - 1);
    if (index >= description->LastPicked()) ++index;
    description->SetLastPicked(index);
  } else {
    index = uint32_t(NextRandomInt()) % count;
  }
  // The variants lie wherever the description's word puts them, at any byte:
  // the picked one is read as a copy.
  SoundEffectVariant variant;
  variants.Load(index, &variant);
  fResSpan sound;
  if (!reader.At(variants.Element(index, sizeof variant))
           .Address(offsetof(SoundEffectVariant, sound), sizeof(SoundBankEntry), &sound, fResKitTypeGet(kResTypeQKAudio)))
    return false;
  out.sound = variant.sound.Get();
  out.is3D = description->Is3D() ? 1 : 0;
  out.ignoreFade = options ? options->ignoreFade : 0;
  out.priorityWeight = description->priorityWeight;
  out.randomVolume = variant.volumeMin + NextRandomFloat() * (variant.volumeMax - variant.volumeMin);
  out.randomPitch = variant.pitchMin + NextRandomFloat() * (variant.pitchMax - variant.pitchMin);
  out.volumeMultiplier = 1.0f;
  out.pitchMultiplier = 1.0f;
  out.minDistance = description->minDistance;
  out.maxDistance = description->maxDistance;
  out.description = description;
  return true;
}
