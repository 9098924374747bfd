// Sound banks and effect descriptions loaded from real overlays through the
// game's overlay slots: PCM blocks and their release, lookups by name,
// damaged entries and descriptions, and the variant pick.
#include "Code/Winbox/SoundBank.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "Code/Game/GameUtility.h"
#include "Code/Game/MusicPlayer.h"
#include "Code/Game/OverlayManager.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResOverlay.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/runtime/fHeap.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"
#include "tests/support/HandLaid.h"
#include "tools/overlaywriter/SoundOverlay.h"

namespace fs = std::filesystem;
using namespace overlaywriter;

namespace {

std::vector<std::string>* g_reports = nullptr;

class SoundBankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() /
            ("soundbank_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir / "_Win32");
    m_previous = fs::current_path();
    fs::current_path(m_dir);
    m_saved = ReportGetDisplay();
    g_reports = &m_reports;
    ReportSetDisplay({[] { return false; }, [](const char*, const char* text, uint32_t) -> int32_t {
                        if (g_reports) g_reports->push_back(text);
                        return 5;
                      }});
    QKAudioTypeInit();
    SoundEffectDescTypeInit();
    m_manager = new OverlayManager;
  }
  void TearDown() override {
    delete m_manager;
    SoundEffectDescTypeShutdown();
    QKAudioTypeShutdown();
    ReportSetDisplay(m_saved);
    g_reports = nullptr;
    fs::current_path(m_previous);
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }
  // Writes the overlay and loads it into slot 0.
  void Load(const std::vector<Sound>& sounds, const std::vector<SoundEffect>& effects) {
    Load(SoundOverlay(sounds, effects));
  }
  void Load(const Overlay& overlay) {
    std::string error;
    ASSERT_TRUE(Write(overlay, "_Win32/sounds", &error)) << error;
    ASSERT_TRUE(m_manager->SetOverlaySlot(0, "sounds"));
  }
  std::string Reports() const {
    std::string all;
    for (const std::string& r : m_reports) all += r + "\n";
    return all;
  }

  fs::path m_dir, m_previous;
  ReportDisplay m_saved;
  std::vector<std::string> m_reports;
  OverlayManager* m_manager = nullptr;
};

TEST_F(SoundBankTest, AStereoEntryLoadsItsPcmIntoAnAlignedBlockThroughItsHolder) {
  Sound s{"tone"};
  s.channels = 2;
  s.frames = 1000;
  Load({s}, {});
  SoundBankEntry* e = MusicPlayer::FindTrack("tone");
  ASSERT_NE(e, nullptr) << Reports();
  EXPECT_EQ(e->channels, 2);
  EXPECT_EQ(e->frameCount, 1000u);
  EXPECT_EQ(e->dataLength, 4000u);
  ASSERT_NE(e->pcm.Get(), nullptr);
  EXPECT_NE(e->pcm.Word(), 0x5A5A5A5Au);  // the stored word was replaced
  const int16_t* samples = e->Samples();
  ASSERT_NE(samples, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(samples) % 16, 0u);
  EXPECT_GE(MemSize(samples), 4000u);
  const std::vector<uint8_t> expected = SoundPcmBytes(s);
  ASSERT_EQ(expected.size(), 4000u);
  EXPECT_EQ(std::memcmp(samples, expected.data(), 4000), 0);
  // Any case finds it; another extension or name does not.
  EXPECT_EQ(MusicPlayer::FindTrack("TONE"), e);
  EXPECT_EQ(MusicPlayer::FindTrack("missing"), nullptr);
  EXPECT_EQ(FindSoundEffectDesc("tone"), nullptr);
}

// An entry, a description and its variant array laid down field by field
// from the layout (not by the sound writers), placed in an overlay whose
// relocations turn the description's and the variants' references into
// addresses.
TEST_F(SoundBankTest, RecordsLaidOutByHandLoadAndPickWhereTheLayoutSays) {
  HandLaid entry;
  entry.U8(0xEE).U8(2).U16(0x0801);  // not read; 2 channels; looping, started without priming
  entry.U32(0xEEEEEEEE);             // 4 not read
  entry.U32(22050).U32(3).U32(12);   // 8 rate, frames, data length
  entry.Zeros(16);                   // 20 not read
  entry.U32(0x5A5A5A5A);             // 36 replaced at load by the PCM holder
  HandLaid pcm;
  for (int16_t v : {1, -1, 2, -2, 3, -3}) pcm.U16(uint16_t(v));  // 3 frames of 2 channels
  HandLaid desc;
  desc.F32(1.5f).F32(3).F32(40);     // priority weight, minimum and maximum distance
  desc.U32(3 | (1 << 3) | (2 << 17));  // 3D, no repeat, last picked 1, 2 variants
  desc.U32(0);                       // 16 the variant array (relocated)
  HandLaid variants;                 // the array 2 bytes into its block: the format gives it no alignment
  variants.U16(0xEEEE);
  variants.U32(0).F32(0.5f).F32(0.5f).F32(2).F32(2);  // 2 variant 0: the sound (relocated), volume, pitch
  variants.U32(0).F32(0.25f).F32(0.25f).F32(1).F32(1);  // 22 variant 1: no sound

  Overlay o;
  o.types = {{"QK2K:QKAudio:aud", 2}, {"QK2K:SoundEffectDesc:sfx", 1}};
  o.symbols = {{"step", 0, 0}, {"fall", 1, 0}};
  Part p;
  p.name = "main";
  p.isStatic = true;
  p.plainGroups = {Group{4, {Block{entry.Data(), 0}, Block{desc.Data(), 0}, Block{variants.Data(), 0}}}};
  p.definitions = {{0, 0, 0}, {1, 1, 0}};
  p.typeGroups = {TypeGroup{0, 0, {Entry{0, pcm.Data()}}}, TypeGroup{1, 0, {Entry{0, {}}}}};
  p.relocations = {{1, 16, 2, 2}, {2, 2, 0, 0}};
  o.parts = {p};
  Load(o);

  SoundBankEntry* e = MusicPlayer::FindTrack("step");
  ASSERT_NE(e, nullptr) << Reports();
  EXPECT_EQ(e->channels, 2);
  EXPECT_EQ(e->flags, 0x0801);
  EXPECT_EQ(e->sampleRate, 22050u);
  EXPECT_EQ(e->frameCount, 3u);
  EXPECT_EQ(e->dataLength, 12u);
  ASSERT_NE(e->Samples(), nullptr);
  EXPECT_EQ(e->Samples()[3], -2);
  EXPECT_EQ(e->Samples()[5], -3);

  SoundEffectDesc* d = FindSoundEffectDesc("fall");
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->Is3D());
  EXPECT_EQ(d->VariantCount(), 2u);
  EXPECT_EQ(d->LastPicked(), 1u);
  SoundPlayParams params;
  // No repeat over two variants after variant 1: variant 0, whatever is drawn.
  ASSERT_TRUE(PickSoundVariant(d, nullptr, params));
  EXPECT_EQ(d->LastPicked(), 0u);
  EXPECT_EQ(params.sound, e);
  EXPECT_EQ(params.is3D, 1);
  EXPECT_EQ(params.priorityWeight, 1.5f);
  EXPECT_EQ(params.randomVolume, 0.5f);
  EXPECT_EQ(params.randomPitch, 2.0f);
  EXPECT_EQ(params.minDistance, 3.0f);
  EXPECT_EQ(params.maxDistance, 40.0f);
  // Then variant 1, whose null sound plays nothing.
  EXPECT_FALSE(PickSoundVariant(d, nullptr, params));
  EXPECT_EQ(d->LastPicked(), 1u);
}

// The release path on its own, over a kit-heap entry: the block and then the
// holder go back to the heap and the word is cleared.
class ByteStream final : public fResEntryStream {
 public:
  explicit ByteStream(std::vector<uint8_t> b) : m_bytes(std::move(b)) {}
  bool Read(void* into, uint32_t size) override {
    if (size > m_bytes.size() - m_at) return false;
    std::memcpy(into, m_bytes.data() + m_at, size);
    m_at += size;
    return true;
  }
  bool Skip(uint32_t size) override {
    if (size > m_bytes.size() - m_at) return false;
    m_at += size;
    return true;
  }
  uint64_t Offset() const override { return m_at; }
  bool MoveTo(uint64_t offset) override {
    m_at = offset < m_bytes.size() ? size_t(offset) : m_bytes.size();
    return offset <= m_bytes.size();
  }
  std::vector<uint8_t> m_bytes;
  size_t m_at = 0;
};

TEST_F(SoundBankTest, ReleasingAnEntryFreesTheBlockAndTheHolder) {
  Sound s{"x"};
  s.channels = 2;
  s.frames = 1000;
  auto* entry = static_cast<SoundBankEntry*>(MemAlloc(sizeof(SoundBankEntry)));
  const std::vector<uint8_t> bytes = SoundEntryBytes(s);
  std::memcpy(entry, bytes.data(), 40);
  fResType* type = fResKitTypeGet(kResTypeQKAudio);
  ASSERT_NE(type, nullptr);
  // A heap of the test's own, as the loader's part heap: nothing else allocates from it.
  fHeap partHeap(1 << 20, nullptr, kHeapReserve);
  fHeap* heap = &partHeap;
  for (bool built : {true, false}) {
    SCOPED_TRACE(built ? "built, then released" : "read, never built");
    auto* object = static_cast<fResDataLoader*>(type->CreateResourceObjectInContext("x", entry));
    ASSERT_NE(object, nullptr);
    object->m_held = {reinterpret_cast<const uint8_t*>(entry), sizeof(SoundBankEntry)};
    ByteStream stream(SoundPcmBytes(s));
    ASSERT_TRUE(object->PrepareRequestOnHeap(4000, 0, heap));
    EXPECT_GE(heap->Core().BytesInUse(), 4000u + 4u);  // the block and the holder
    ASSERT_TRUE(object->ReadEntry(stream, 4000, 0));
    if (built) {
      object->Build(0);
      object->ReleaseEntry(0);
    } else {
      object->ReleaseBlock(0);
    }
    EXPECT_EQ(entry->pcm.Word(), 0u);
    EXPECT_EQ(heap->Core().BytesInUse(), 0u);
    delete object;
  }
  MemFree(entry);
}

TEST_F(SoundBankTest, AStreamShorterThanItsCountsFailsTheLoadWithAReport) {
  Sound s{"short"};
  s.channels = 2;
  s.frames = 1000;
  s.pcmBytes = 3999;
  Load({s}, {});
  EXPECT_EQ(MusicPlayer::FindTrack("short"), nullptr);
  EXPECT_NE(Reports().find("QKAudio short: its data holds 3999 bytes of the 4000"), std::string::npos) << Reports();
}

// A sound has one block: a second entry, of the same id or another, is left
// out with one report, and the sound plays the first copy's samples.
TEST_F(SoundBankTest, ASecondBlockIsLeftOutAndTheFirstLoadsWhole) {
  const struct {
    uint32_t secondId;
    const char* report;
  } cases[] = {{0, "Resource tone: block 0x0 comes twice"}, {7, "QKAudio tone: a second block (0x7) is left out"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    Sound s{"tone"};
    s.frames = 100;
    Overlay o = SoundOverlay({s}, {});
    for (TypeGroup& g : o.parts[0].typeGroups)
      if (o.symbols[g.symbol].name == "tone")
        g.entries.push_back({c.secondId, std::vector<uint8_t>(g.entries[0].data.size(), 0xEE)});
    m_reports.clear();
    Load(o);
    SoundBankEntry* e = MusicPlayer::FindTrack("tone");
    ASSERT_NE(e, nullptr) << Reports();
    const std::vector<uint8_t> expected = SoundPcmBytes(s);
    ASSERT_NE(e->Samples(), nullptr);
    EXPECT_EQ(std::memcmp(e->Samples(), expected.data(), expected.size()), 0);
    ASSERT_EQ(m_reports.size(), 1u) << Reports();
    EXPECT_NE(m_reports[0].find(c.report), std::string::npos) << m_reports[0];
    m_manager->UnloadOverlaySlot(0);
  }
}

// A sound record is checked against its block before its loader writes its
// PCM word or reads its counts: one cut short (the part's last bytes) fails
// its own load with a report, and the other sound of the part loads.
TEST_F(SoundBankTest, ARecordCutShortFailsTheLoadWithAReport) {
  for (size_t kept : {size_t(8), size_t(24), size_t(36)}) {
    SCOPED_TRACE(kept);
    Sound s{"cut"};
    s.frames = 10;
    Overlay o = SoundOverlay({Sound{"hit"}, s}, {});
    o.parts[0].plainGroups[0].blocks[1].data.resize(kept);
    m_reports.clear();
    Load(o);
    EXPECT_EQ(MusicPlayer::FindTrack("cut"), nullptr);
    EXPECT_NE(MusicPlayer::FindTrack("hit"), nullptr);
    EXPECT_NE(Reports().find("QKAudio cut: its record does not fit its block"), std::string::npos) << Reports();
    m_manager->UnloadOverlaySlot(0);
  }
}

// A sound no type group builds keeps the PCM word its file stored: it is no
// sound for the music player nor for a description naming it.
TEST_F(SoundBankTest, ASoundNoLoaderBuiltIsNoSound) {
  Sound hit{"hit"}, orphan{"orphan"};
  hit.frames = orphan.frames = 10;
  SoundEffect e{"bang"};
  e.variants = {{1}};
  Overlay o = SoundOverlay({hit, orphan}, {e});
  o.parts[0].typeGroups.erase(o.parts[0].typeGroups.begin() + 1);
  Load(o);
  ASSERT_NE(MusicPlayer::FindTrack("hit"), nullptr) << Reports();
  EXPECT_EQ(MusicPlayer::FindTrack("orphan"), nullptr);
  SoundEffectDesc* d = FindSoundEffectDesc("bang");
  ASSERT_NE(d, nullptr);
  SoundPlayParams p;
  EXPECT_FALSE(PickSoundVariant(d, nullptr, p));
}

TEST_F(SoundBankTest, DescriptionsAreFoundByNameAndAMissingOneIsNull) {
  Sound s{"hit"};
  s.frames = 10;
  SoundEffect e{"bang"};
  e.flags = 1;
  e.minDistance = 2;
  e.maxDistance = 30;
  e.variants = {{0, 0.5f, 0.5f, 1.0f, 1.0f}};
  Load({s}, {e});
  SoundEffectDesc* d = FindSoundEffectDesc("bang");
  ASSERT_NE(d, nullptr) << Reports();
  EXPECT_EQ(FindSoundEffectDesc("BANG"), d);
  EXPECT_EQ(FindSoundEffectDesc("missing"), nullptr);
  EXPECT_EQ(FindSoundEffectDesc(""), nullptr);
  EXPECT_EQ(d->VariantCount(), 1u);
  EXPECT_TRUE(d->Is3D());
  EXPECT_EQ(d->variants.Get()[0].sound.Get(), MusicPlayer::FindTrack("hit"));
}

// Descriptions keep their stored count; a pick checks the array it reads
// and the sound it picks.
TEST_F(SoundBankTest, AVariantArrayShorterThanItsCountOrMissingPicksNothing) {
  Sound s{"hit"};
  s.frames = 10;
  SoundEffect longCount{"long"};
  longCount.count = 3;
  longCount.variants = {{0}, {0}};
  SoundEffect noArray{"none"};
  noArray.count = 2;
  noArray.nullArray = true;
  noArray.variants = {{0}, {0}};
  SoundEffect fits{"fits"};
  fits.variants = {{0}, {0}};
  // Block 1 is the first description's record: a word naming data that is
  // no sound, and shorter than one.
  SoundEffect notASound{"notasound"};
  notASound.variants = {{1}};
  Load({s}, {longCount, noArray, fits, notASound});
  const struct {
    const char* name;
    uint32_t count;
    bool picks;
  } cases[] = {{"long", 3, false}, {"none", 2, false}, {"fits", 2, true}, {"notasound", 1, false}};
  for (const auto& c : cases) {
    SoundEffectDesc* d = FindSoundEffectDesc(c.name);
    ASSERT_NE(d, nullptr) << c.name;
    EXPECT_EQ(d->VariantCount(), c.count) << c.name;
    SoundPlayParams p;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(PickSoundVariant(d, nullptr, p), c.picks) << c.name;
  }
}

// An array in a part that loads later is reached by a fix-up that reads 0 until
// the part loads: the description plays once it has, and not after it goes.
TEST_F(SoundBankTest, AVariantArrayInALaterPartPlaysOnceThePartLoads) {
  Sound s{"hit"};
  s.frames = 10;
  SoundEffect late{"late"};
  late.streamed = true;
  late.variants = {{0, 0.5f, 0.5f}, {0, 0.5f, 0.5f}};
  Load({s}, {late});
  SoundEffectDesc* d = FindSoundEffectDesc("late");
  ASSERT_NE(d, nullptr) << Reports();
  EXPECT_EQ(d->variants.Word(), 0u);
  SoundPlayParams p;
  EXPECT_FALSE(PickSoundVariant(d, nullptr, p));
  fResOverlay* overlay = m_manager->Overlay(0);
  auto part = [&](bool load) {
    g_fResManager->Lock();
    EXPECT_TRUE(load ? overlay->LoadPart("streamed", fString(), -1.0f, 0) : overlay->UnloadPart("streamed"));
    g_fResManager->Unlock();
  };
  part(true);
  ASSERT_TRUE(overlay->IsPartLoaded("streamed")) << Reports();
  EXPECT_EQ(d->VariantCount(), 2u);
  ASSERT_TRUE(PickSoundVariant(d, nullptr, p));
  EXPECT_EQ(p.sound, MusicPlayer::FindTrack("hit"));
  EXPECT_EQ(p.randomVolume, 0.5f);
  part(false);
  EXPECT_EQ(d->variants.Word(), 0u);
  EXPECT_FALSE(PickSoundVariant(d, nullptr, p));
  EXPECT_EQ(d->VariantCount(), 2u);
  EXPECT_EQ(Reports(), "");
}

// A sound in a part that loads later is no sound until the part loads, then
// is one (found by name, picked through a description whose variant a fix-up
// points at it), and is none again once the part unloads; every round alike.
TEST_F(SoundBankTest, ASoundInALaterPartPlaysWhileThePartIsLoaded) {
  Sound first{"first"}, hit{"hit"};
  first.frames = hit.frames = 10;
  SoundEffect bang{"bang"};
  bang.variants = {{0, 0.5f, 0.5f}};
  Overlay o = SoundOverlay({first}, {bang});
  Part& main = o.parts[0];
  // The variant's sound word (block 2 at 0) points into the later part by a
  // fix-up instead of at "first": the writer puts each block size + 31 after
  // the previous from 0x1000, and the next part 16 further.
  std::erase_if(main.relocations, [](const Relocation& r) { return r.block == 2; });
  uint32_t address = 0x1000, variants = 0;
  for (uint32_t b = 0; b < main.plainGroups[0].blocks.size(); ++b) {
    if (b == 2) variants = address;
    address += uint32_t(main.plainGroups[0].blocks[b].data.size()) + 31;
  }
  o.fixups.push_back({0, variants, address + 16, 0});
  Part later;
  later.name = "streamed";  // after "main" in name order, so in address order
  o.symbols.push_back({"hit", 0, 0});
  const uint32_t symbol = uint32_t(o.symbols.size() - 1);
  later.plainGroups = {Group{4, {Block{SoundEntryBytes(hit), 0}}}};
  later.definitions = {{symbol, 0, 0}};
  later.typeGroups = {TypeGroup{symbol, 0, {Entry{0, SoundPcmBytes(hit)}}}};
  o.parts.push_back(later);
  Load(o);
  fResOverlay* overlay = m_manager->Overlay(0);
  SoundEffectDesc* d = FindSoundEffectDesc("bang");
  ASSERT_NE(d, nullptr) << Reports();
  SoundPlayParams p;
  EXPECT_EQ(MusicPlayer::FindTrack("hit"), nullptr);
  EXPECT_FALSE(PickSoundVariant(d, nullptr, p));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    g_fResManager->Lock();
    EXPECT_TRUE(overlay->LoadPart("streamed", fString(), -1.0f, 0));
    g_fResManager->Unlock();
    SoundBankEntry* sound = MusicPlayer::FindTrack("hit");
    ASSERT_NE(sound, nullptr) << Reports();
    ASSERT_TRUE(PickSoundVariant(d, nullptr, p));
    EXPECT_EQ(p.sound, sound);
    g_fResManager->Lock();
    EXPECT_TRUE(overlay->UnloadPart("streamed"));
    g_fResManager->Unlock();
    EXPECT_EQ(MusicPlayer::FindTrack("hit"), nullptr);
    EXPECT_FALSE(PickSoundVariant(d, nullptr, p));
  }
  EXPECT_EQ(Reports(), "");
}

// A compressed bank whose sound record is a shared block: the record comes
// through its own segment and the PCM through its entry's, and the sound
// plays its stored samples until the overlay unloads.
TEST_F(SoundBankTest, ACompressedSharedSoundPlaysItsSamples) {
  Sound tone{"tone"};
  tone.channels = 2;
  tone.frames = 500;
  Overlay o = SoundOverlay({tone}, {});
  o.compression = 1;
  o.symbols[0].flags = 0x100;
  Part& main = o.parts[0];
  main.sharedGroups = {Group{4, {Block{main.plainGroups[0].blocks[0].data, 0}}}};
  main.plainGroups.clear();
  Load(o);
  SoundBankEntry* e = MusicPlayer::FindTrack("tone");
  ASSERT_NE(e, nullptr) << Reports();
  const std::vector<uint8_t> expected = SoundPcmBytes(tone);
  ASSERT_EQ(e->PcmBytes(), expected.size());
  ASSERT_NE(e->Samples(), nullptr);
  EXPECT_EQ(std::memcmp(e->Samples(), expected.data(), expected.size()), 0);
  m_manager->UnloadOverlaySlot(0);
  EXPECT_EQ(MusicPlayer::FindTrack("tone"), nullptr);
  EXPECT_EQ(Reports(), "");
}

TEST_F(SoundBankTest, PicksFillTheParametersFromTheVariantAndTheDescription) {
  Sound s{"hit"};
  s.frames = 10;
  SoundEffect e{"bang"};
  e.flags = 1;
  e.priority = 2.5f;
  e.minDistance = 2;
  e.maxDistance = 30;
  e.variants = {{0, 0.25f, 0.75f, 0.5f, 2.0f}};
  SoundEffect zero{"zero"};
  zero.count = 0;  // entries exist, the count says none
  zero.variants = {{0}, {0}};
  SoundEffect nullSound{"nullsound"};
  nullSound.variants = {{-1}};
  Load({s}, {e, zero, nullSound});
  SoundEffectDesc* d = FindSoundEffectDesc("bang");
  ASSERT_NE(d, nullptr) << Reports();
  SoundPlayOptions options;
  options.ignoreFade = 1;
  SoundPlayParams p;
  std::memset(&p, 0x7F, sizeof p);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(PickSoundVariant(d, &options, p));
    EXPECT_EQ(p.sound, MusicPlayer::FindTrack("hit"));
    EXPECT_EQ(p.is3D, 1);
    EXPECT_EQ(p.ignoreFade, 1);
    EXPECT_EQ(p.priorityWeight, 2.5f);
    EXPECT_GE(p.randomVolume, 0.25f);
    EXPECT_LT(p.randomVolume, 0.75f);
    EXPECT_GE(p.randomPitch, 0.5f);
    EXPECT_LT(p.randomPitch, 2.0f);
    EXPECT_EQ(p.volumeMultiplier, 1.0f);
    EXPECT_EQ(p.pitchMultiplier, 1.0f);
    EXPECT_EQ(p.minDistance, 2.0f);
    EXPECT_EQ(p.maxDistance, 30.0f);
    EXPECT_EQ(p.position[0], 0.0f);
    EXPECT_EQ(p.description, d);
  }
  ASSERT_TRUE(PickSoundVariant(d, nullptr, p));
  EXPECT_EQ(p.ignoreFade, 0);
  // No description, a count of 0 and a null sound give no sound and a cleared record.
  for (SoundEffectDesc* none : {static_cast<SoundEffectDesc*>(nullptr), FindSoundEffectDesc("zero"),
                                FindSoundEffectDesc("nullsound")}) {
    std::memset(&p, 0x7F, sizeof p);
    EXPECT_FALSE(PickSoundVariant(none, &options, p));
    EXPECT_EQ(p.sound, nullptr);
    EXPECT_EQ(p.randomVolume, 0.0f);
  }
}

TEST_F(SoundBankTest, NoRepeatPicksNeverRepeatAndSkipTheLastIndex) {
  Sound s{"hit"};
  s.frames = 10;
  SoundEffect one{"one"};
  one.flags = 2 | (5 << 3);  // a stored last-picked index of 5
  one.variants = {{0}};
  SoundEffect three{"three"};
  three.flags = 2;
  three.variants = {{0, 0.1f, 0.1f}, {0, 0.2f, 0.2f}, {0, 0.3f, 0.3f}};
  Load({s}, {one, three});
  SoundEffectDesc* d1 = FindSoundEffectDesc("one");
  SoundEffectDesc* d3 = FindSoundEffectDesc("three");
  ASSERT_NE(d1, nullptr);
  ASSERT_NE(d3, nullptr);
  SoundPlayParams p;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(PickSoundVariant(d1, nullptr, p));
    EXPECT_EQ(d1->LastPicked(), 5u);  // one variant: the index stays
  }
  // After variant 1 the draw modulo 2 is mapped over the skipped index.
  for (uint32_t draw = 0; draw < 2; ++draw) {
    d3->SetLastPicked(1);
    // A state whose next draw is even or odd as wanted.
    uint32_t word = RandomStateWord();
    for (;;) {
      SetRandomStateWord(word);
      if (uint32_t(NextRandomInt()) % 2 == draw) break;
      word = RandomStateWord();
    }
    SetRandomStateWord(word);
    ASSERT_TRUE(PickSoundVariant(d3, nullptr, p));
    EXPECT_EQ(d3->LastPicked(), draw == 0 ? 0u : 2u);
    EXPECT_FLOAT_EQ(p.randomVolume, draw == 0 ? 0.1f : 0.3f);
  }
  uint32_t last = d3->LastPicked();
  std::set<uint32_t> seen;
  for (int i = 0; i < 10000; ++i) {
    ASSERT_TRUE(PickSoundVariant(d3, nullptr, p));
    const uint32_t now = d3->LastPicked();
    ASSERT_NE(now, last) << "pick " << i;
    ASSERT_LT(now, 3u);
    seen.insert(now);
    last = now;
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(SoundBankTest, TheTypesAnswerTheirBlockLayout) {
  struct Case {
    fResKitType kind;
    uint32_t size;
  } cases[] = {{kResTypeQKAudio, 40}, {kResTypeSoundEffectDesc, 20}};
  for (const Case& c : cases) {
    fResType* type = fResKitTypeGet(c.kind);
    ASSERT_NE(type, nullptr);
    fResMemoryUsage usage{7, 7};
    EXPECT_TRUE(type->GetMemoryUsage(usage, nullptr));
    EXPECT_EQ(usage.first, 0u);
    EXPECT_EQ(usage.second, c.size);
  }
}

}  // namespace
