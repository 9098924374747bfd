// Writer-made overlays loaded through the resource manager: relocations,
// imports, fix-ups, shared blocks and external references are in place after
// the outermost Unlock and undone when parts and overlays unload.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Code/Winbox/SoundBank.h"
#include "Code/world/SpriteData.h"
#include "core/f3dx/IrradianceVolume.h"
#include "core/fFragment/FragmentMaterial.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderObserver.h"
#include "core/fFragment/fTextureResource.h"
#include "core/f3dx/f3dxContext.h"

#include "core/fres/fResKitTypes.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResOverlay.h"
#include "core/fres/fResOverlayDescribe.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/fres/fResSymbolSourceSet.h"
#include "core/fres/fResType.h"
#include "core/runtime/HashMap.h"
#include "core/runtime/fName.h"
#include "core/runtime/fReport.h"
#include "platform/os/osDebug.h"
#include "res/frFont/frFont.h"
#include "res/frLandscape/fLandscape.h"
#include "res/franim/frAnimClip.h"
#include "res/franim/frAnimTypes.h"
#include "res/frlua/frLua.h"
#include "res/frmodel/frModelData.h"
#include "tests/core/fres/overlay_fixture.h"
#include "tests/support/TestDevice.h"
#include "tools/animwriter/AnimWriter.h"
#include "tools/fontwriter/FontWriter.h"
#include "tools/fragmentwriter/FragmentWriter.h"
#include "tools/landscapewriter/LandscapeWriter.h"
#include "tools/modelsetwriter/ModelSetWriter.h"
#include "tools/overlaywriter/SoundOverlay.h"
#include "tools/overlaywriter/VolumeOverlay.h"

namespace {

using namespace overlaywriter;

uint32_t WordAt(const fResHandle& handle, uint32_t offset) {
  uint32_t v = 0;
  if (handle.Data()) std::memcpy(&v, static_cast<const uint8_t*>(handle.Data()) + offset, 4);
  return v;
}
uint32_t AddressOf(const fResHandle& handle, uint32_t offset = 0) {
  return handle.Data() ? fAddressWord(handle.Data()) + offset : 0;
}

// The writer's addresses: parts in name order from 0x1000, each block
// (size + 15) + 16 after the previous one, 16 more between parts.
uint32_t Next(uint32_t base, uint32_t size) { return base + size + 15 + 16; }

// Static part "a": a 16-byte table (relocation at 0, import at 4, fix-up
// target at 8, external reference at 12), "round" and a shared block.
// Part "b": "later", which the import and the fix-up point at.
Overlay Linked() {
  Overlay o;
  o.types = {{"VRAX:Texture:tex", 2}};
  o.symbols = {{"table", 0, 0}, {"ball", 0, 0}, {"shared", 0, 0x100}, {"later", 0, 0}};
  Part a;
  a.name = "a";
  a.isStatic = true;
  a.plainGroups = {Group{4, {Block{std::vector<uint8_t>(16, 0xEE), 0}, Block{Bytes(std::string("round\0", 6)), 0}}}};
  a.sharedGroups = {Group{4, {Block{Bytes(std::string("common\0\0", 8)), 2}}}};
  a.definitions = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}};
  a.relocations = {{0, 0, 1, 2}};
  a.links = {{0, 4, 3}};
  Part b;
  b.name = "b";
  b.plainGroups = {Group{4, {Block{Bytes(std::string("later\0", 6)), 0}}}};
  b.definitions = {{3, 0, 0}};
  o.parts = {a, b};
  uint32_t table = 0x1000, round = Next(table, 16), shared = Next(round, 6);
  uint32_t later = Next(shared, 8) + 16;
  o.fixups = {{0, table + 8, later + 1, 0}};
  o.externs = {{"box:tex", 0, 12}};
  return o;
}

class LinkingTest : public OverlayTest {
 protected:
  void LoadPart(fResOverlay* overlay, const char* part, bool load) {
    g_fResManager->Lock();
    EXPECT_TRUE(load ? overlay->LoadPart(part, fString(), -1.0f, 0) : overlay->UnloadPart(part));
    g_fResManager->Unlock();
  }
};

}  // namespace

TEST_F(LinkingTest, PointersFollowPartsAsTheyLoadAndUnload) {
  Write(Linked(), "linked");
  fResOverlay* overlay = LoadOverlay("linked");
  ASSERT_EQ(overlay->State(), kOverlayLoaded);
  fResHandle table("table:tex", overlay), ball("ball:tex", overlay), later("later:tex", overlay);
  ASSERT_TRUE(table.IsLoaded());
  EXPECT_EQ(WordAt(table, 0), AddressOf(ball, 2)) << "relocation inside the part";
  EXPECT_EQ(WordAt(table, 4), 0u) << "import of a symbol not loaded yet";
  EXPECT_EQ(WordAt(table, 8), 0u) << "fix-up into a part not loaded";
  EXPECT_EQ(WordAt(table, 12), 0u) << "external reference without a source";

  LoadPart(overlay, "b", true);
  ASSERT_TRUE(later.IsLoaded());
  EXPECT_EQ(WordAt(table, 4), AddressOf(later)) << "the import follows the definition";
  EXPECT_EQ(WordAt(table, 8), AddressOf(later, 1)) << "the fix-up is rewritten";

  LoadPart(overlay, "b", false);
  EXPECT_FALSE(later.IsLoaded());
  EXPECT_EQ(WordAt(table, 4), 0u) << "the import loses its definition";
  EXPECT_EQ(WordAt(table, 8), 0u) << "the fix-up writes 0 again";

  LoadPart(overlay, "b", true);
  EXPECT_EQ(WordAt(table, 8), AddressOf(later, 1));
  UnloadAndRelease(overlay);
}

TEST_F(LinkingTest, SharedBlockIsCountedAcrossTwoOverlaysOfTheGroup) {
  Write(Linked(), "one");
  Write(Linked(), "two");
  fResOverlay* one = LoadOverlay("one");
  fResOverlay* two = LoadOverlay("two");
  fResHandle first("shared:tex", one), second("shared:tex", two);
  ASSERT_TRUE(first.IsLoaded());
  EXPECT_EQ(HandleText(first), "common");
  EXPECT_EQ(second.Data(), first.Data()) << "the second overlay uses the first one's copy";
  ASSERT_EQ(g_fResSharedBlocks->Count(), 1u);
  fResSharedBlock* entry = nullptr;
  g_fResSharedBlocks->ForEach([&](const uint64_t&, fResSharedBlock*& b) { entry = b; });
  EXPECT_EQ(entry->refCount, 2);
  auto ownFlag = [](fResOverlay* overlay) {
    const fResOverlayTables& t = overlay->Data()->m_tables;
    for (uint32_t i = 0; i < overlay->Data()->m_header.symbolCount; ++i)
      if (std::string(t.String(t.symbols[i].name)) == "shared") return t.symbols[i].flags & 0x400;
    return -1;
  };
  EXPECT_EQ(ownFlag(one), 0x400) << "the first reader owns it";
  EXPECT_EQ(ownFlag(two), 0);

  const void* data = first.Data();
  UnloadAndRelease(one);
  EXPECT_EQ(entry->refCount, 1);
  EXPECT_EQ(second.Data(), data);
  EXPECT_EQ(HandleText(second), "common") << "kept alive for the second overlay";
  UnloadAndRelease(two);
  EXPECT_EQ(g_fResSharedBlocks->Count(), 0u);
}

TEST_F(LinkingTest, ExternalReferenceIsPatchedAndClearedThroughTheSet) {
  Write(BallAndBox(), "other");
  Write(Linked(), "linked");
  fResSymbolSourceSet* set = new fResSymbolSourceSet(2);
  fResOverlay* other = LoadOverlay("other", set);
  set->SetSlot(1, other);
  fResOverlay* linked = LoadOverlay("linked", set);
  set->SetSlot(0, linked);
  fResHandle table("table:tex", linked), otherBox("box:tex", other);
  ASSERT_TRUE(otherBox.IsLoaded());
  EXPECT_EQ(WordAt(table, 12), AddressOf(otherBox)) << "bound through the set the overlay was made in";

  g_fResManager->Lock();
  other->Unload();
  g_fResManager->Unlock();
  EXPECT_EQ(WordAt(table, 12), 0u) << "cleared when the resource unloads";

  g_fResManager->Lock();
  other->Load(fString(), -86400.0f);
  g_fResManager->Unlock();
  fResHandle again("box:tex", other);
  EXPECT_EQ(WordAt(table, 12), AddressOf(again)) << "patched again when it comes back";

  set->ClearSlots();
  g_fResManager->Lock();
  linked->Unload();
  other->Unload();
  g_fResManager->Unlock();
  linked->Release();
  other->Release();
  set->Release();
}

TEST_F(LinkingTest, RecordPointingOutsideItsBlockFailsThePartWithAReport) {
  Overlay bad = Linked();
  // Part b's fix-up writes a word at 4 into the 6-byte "round" block.
  uint32_t round = Next(0x1000, 16);
  bad.fixups.push_back({1, round + 4, round, 0});
  Write(bad, "bad");
  fResOverlay* overlay = LoadOverlay("bad");
  ASSERT_EQ(overlay->State(), kOverlayLoaded);
  fResHandle later("later:tex", overlay), table("table:tex", overlay);
  LoadPart(overlay, "b", true);
  EXPECT_FALSE(later.IsLoaded()) << "the part stays unread";
  EXPECT_FALSE(overlay->IsPartLoaded("b"));
  EXPECT_EQ(WordAt(table, 8), 0u);
  UnloadAndRelease(overlay);
}


namespace {

// Models "arm" (its type group naming the member "bone") and "leg" with
// these entries, in one static part.
Overlay ArmAndLeg(std::vector<Entry> arm, std::vector<Entry> leg) {
  Overlay o;
  o.types = {{"VRAX:Model:mdl", 1}};
  o.symbols = {{"arm", 0, 0}, {"leg", 0, 0}, {"bone", 0, 0}};
  Part a;
  a.name = "a";
  a.isStatic = true;
  a.plainGroups = {Group{4, {Block{Bytes("ARM"), 0}, Block{Bytes("LEG"), 0}}}};
  a.definitions = {{0, 0, 0}, {1, 1, 0}, {2, 1, 1}};
  a.typeGroups = {TypeGroup{0, 1, std::move(arm)}, TypeGroup{1, 0, std::move(leg)}};
  a.hasSymbolBlock = true;
  a.symbolBlock.rangeFirsts = {0};
  a.symbolBlock.members = {{2, 2}};
  o.parts = {a};
  return o;
}

}  // namespace

TEST_F(LinkingTest, ObjectsPrepareReadAndBuildEveryEntryThenReleaseThemBackwards) {
  ModelType type;
  Write(ArmAndLeg({Entry{1, Bytes("ab")}, Entry{2, Bytes("c")}}, {Entry{3, Bytes("xyz")}}), "models");
  g_objectLog.clear();
  g_fResManager->m_objectBudget = 0.0f;  // every build that worked ends its tick
  fResOverlay* overlay = LoadOverlay("models");
  ASSERT_EQ(overlay->State(), kOverlayLoaded) << "Flush returns only once every tick's building is done";
  EXPECT_EQ(g_objectLog, (std::vector<std::string>{"arm prepare 1/2", "leg prepare 3/3", "arm read ab", "leg read xyz",
                                                   "arm build 1 bone", "leg build 3", "arm prepare 2/1", "arm read c",
                                                   "arm build 2", "arm delete", "leg delete"}));
  g_objectLog.clear();
  UnloadAndRelease(overlay);
  EXPECT_EQ(g_objectLog, (std::vector<std::string>{"told A", "told L", "told E", "arm release 2", "arm release 1",
                                                   "leg release 3", "arm delete", "leg delete"}));
}

// A resource whose entry cannot be prepared is given up alone: its built
// entries go back, the member its build bound is unusable, the other
// resource of the part loads from its own bytes, and at the unload nothing
// is left to release of the one given up. Compressed parts alike.
TEST_F(LinkingTest, AResourceThatCannotBeLoadedIsGivenUpAloneAndNotReleasedAgain) {
  ModelType type;
  for (uint32_t compression : {0u, 1u}) {
    SCOPED_TRACE(compression);
    Overlay o = ArmAndLeg({Entry{1, Bytes("ab")}, Entry{666, Bytes("c")}}, {Entry{3, Bytes("xyz")}, Entry{4, Bytes("w")}});
    o.compression = compression;
    const std::string name = compression ? "given_up_packed" : "given_up";
    Write(o, name);
    g_objectLog.clear();
    fResOverlay* overlay = LoadOverlay(name);
    ASSERT_EQ(overlay->State(), kOverlayLoaded);
    EXPECT_EQ(g_objectLog, (std::vector<std::string>{"arm prepare 1/2", "leg prepare 3/3", "arm read ab", "leg read xyz",
                                                     "arm build 1 bone", "leg build 3", "arm prepare 666/1",
                                                     "arm release 1", "leg prepare 4/1", "leg read w", "leg build 4",
                                                     "arm delete", "leg delete"}));
    EXPECT_TRUE(fResHandle("leg:mdl", overlay).IsLoaded());
    EXPECT_FALSE(fResHandle("bone:mdl", overlay).IsLoaded()) << "bound by a build that was given back";
    g_objectLog.clear();
    UnloadAndRelease(overlay);
    EXPECT_EQ(g_objectLog, (std::vector<std::string>{"told A", "told L", "told E", "leg release 4", "leg release 3",
                                                     "leg delete"}));
  }
}

namespace {

// The model type, building its resources from their entries; it logs each
// object it makes ("made arm").
class BuiltModelType : public ModelType {
 public:
  bool BuildsResources() const override { return true; }
  void* CreateResourceObjectInContext(const char* context, void* data) override {
    g_objectLog.push_back(std::string("made ") + context);
    return ModelType::CreateResourceObjectInContext(context, data);
  }
};

}  // namespace

// Two definitions at one data address (a damaged definition word) would
// have two loaders write one resource's record and data: for types that
// build their resources the part is refused with a report before any loader
// is made, as two type groups naming one symbol are. Data used as stored,
// whose loader reads none of it, may be named twice.
TEST_F(LinkingTest, TwoBuiltResourcesAtOnePlaceRefuseThePartBeforeAnyLoaderIsMade) {
  struct Case {
    bool builds;
    Definition leg;
    bool loads;
  } cases[] = {
      {true, {1, 0, 0}, false},   // leg at arm's place
      {true, {1, 1, 0}, true},    // each in its own block
      {false, {1, 0, 0}, true},   // used as stored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.builds) + " " + std::to_string(c.leg.block));
    std::unique_ptr<ModelType> type(c.builds ? new BuiltModelType : new ModelType);
    Overlay o = ArmAndLeg({Entry{1, Bytes("ab")}}, {Entry{3, Bytes("xyz")}});
    o.parts[0].definitions[1] = c.leg;
    const std::string name = "twice" + std::to_string(&c - cases);
    Write(o, name);
    g_objectLog.clear();
    g_debugText.clear();
    os::DebugOutputSink previous = os::SetDebugOutputSink(&CaptureDebug);
    fResOverlay* overlay = LoadOverlay(name);
    os::SetDebugOutputSink(previous);
    EXPECT_EQ(overlay->State(), c.loads ? kOverlayLoaded : kOverlayNotLoaded);
    if (!c.loads) {
      EXPECT_TRUE(g_objectLog.empty()) << ::testing::PrintToString(g_objectLog);
      EXPECT_TRUE(DebugTextHas("[_fRes] overlay " + name + ": two resources are defined at one place")) << g_debugText;
    } else {
      EXPECT_TRUE(fResHandle("leg:mdl", overlay).IsLoaded());
    }
    UnloadAndRelease(overlay);
  }
}

namespace {

// A static part whose one resource, "skin", is a shared block with these entries.
Overlay SharedSkin(std::vector<Entry> entries) {
  Overlay o;
  o.types = {{"VRAX:Model:mdl", 1}};
  o.symbols = {{"skin", 0, 0x100}};
  Part a;
  a.name = "a";
  a.isStatic = true;
  a.sharedGroups = {Group{4, {Block{Bytes("SKIN"), 0}}}};
  a.definitions = {{0, 0, 0}};
  a.typeGroups = {TypeGroup{0, 0, std::move(entries)}};
  o.parts = {a};
  return o;
}

}  // namespace

// A shared resource is released by the overlay that holds its last
// reference, entry by entry as its owner built it: the holder's own list of
// the entries may be shorter.
TEST_F(LinkingTest, TheLastHolderOfASharedResourceReleasesEveryEntryItsOwnerBuilt) {
  ModelType type;
  Write(SharedSkin({Entry{1, Bytes("ab")}, Entry{2, Bytes("c")}}), "owner");
  Write(SharedSkin({Entry{1, Bytes("ab")}}), "holder");
  g_objectLog.clear();
  fResOverlay* owner = LoadOverlay("owner");
  fResOverlay* holder = LoadOverlay("holder");
  ASSERT_EQ(owner->State(), kOverlayLoaded);
  ASSERT_EQ(holder->State(), kOverlayLoaded);
  EXPECT_TRUE(fResHandle("skin:mdl", holder).IsLoaded());
  g_objectLog.clear();
  UnloadAndRelease(owner);
  EXPECT_EQ(g_objectLog, (std::vector<std::string>{"told S"})) << "the holder still holds it";
  g_objectLog.clear();
  UnloadAndRelease(holder);
  EXPECT_EQ(g_objectLog,
            (std::vector<std::string>{"told S", "skin release 2", "skin release 1", "skin delete"}));
}

namespace {

// A type whose objects are counted while they live; making the object of
// the `g_failAt`th group arms a failure of the `g_failIn`th allocation after.
// A failure not reached while the objects live is taken back
// (`g_unreached`): it would fall outside the part's build.
int g_liveObjects, g_made, g_failAt;
uint32_t g_failIn;
bool g_unreached;
std::vector<void*> g_dataSeen;
class CountedObject : public fResDataLoader {
 public:
  CountedObject() { ++g_liveObjects; }
  ~CountedObject() override {
    --g_liveObjects;
    if (GetThreadRecord()->failAllocationIn) {
      MemFailAllocationIn(0);
      g_unreached = true;
    }
  }
};
class FailingType : public fResType {
 public:
  FailingType() : fResType("VRAX", "Model", 1, "mdl") {}
  bool BuildsResources() const override { return true; }
  bool BindsMembersOf(const fResType& type) const override { return &type == this; }
  void* CreateResourceObjectInContext(const char*, void* data) override {
    auto* object = new (std::nothrow) CountedObject;
    g_dataSeen.push_back(data);
    if (++g_made == g_failAt) MemFailAllocationIn(g_failIn);
    return object;
  }
};

// A shared resource "skin" and the plain "arm" (naming the member "bone")
// and "leg", their groups in that order.
Overlay SkinArmAndLeg() {
  Overlay o = ArmAndLeg({Entry{1, Bytes("ab")}}, {Entry{3, Bytes("xyz")}});
  o.symbols.push_back({"skin", 0, 0x100});
  o.parts[0].sharedGroups = {Group{4, {Block{Bytes("SKIN"), 3}}}};
  o.parts[0].definitions.push_back({3, 2, 0});
  o.parts[0].typeGroups.insert(o.parts[0].typeGroups.begin(), TypeGroup{3, 0, {Entry{4, Bytes("pq")}}});
  return o;
}

}  // namespace

// Memory that runs out while a part's objects and records are made or
// build, at every allocation from each group's object in turn to the end of
// the build: the part fails (or loads, where a step can do without), no
// object outlives it, no record of it stays registered under its data (the
// shared one neither), and its unload leaves no shared block behind.
TEST_F(LinkingTest, MemoryRunningOutWhileThePartsObjectsAreMadeLeavesNothingBehind) {
  FailingType type;
  Write(SkinArmAndLeg(), "starved");
  int failed = 0;
  for (g_failAt = 1; g_failAt <= 3; ++g_failAt) {
    g_unreached = false;
    for (g_failIn = 1; !g_unreached; ++g_failIn) {
      SCOPED_TRACE(std::to_string(g_failAt) + "/" + std::to_string(g_failIn));
      g_made = 0;
      g_dataSeen.clear();
      os::DebugOutputSink previous = os::SetDebugOutputSink([](const char*) {});
      fResOverlay* overlay = LoadOverlay("starved");
      os::SetDebugOutputSink(previous);
      ASSERT_EQ(GetThreadRecord()->failAllocationIn, 0u);
      ASSERT_GE(g_dataSeen.size(), size_t(g_failAt));
      if (overlay->State() != kOverlayLoaded) {
        ++failed;
        EXPECT_EQ(g_liveObjects, 0);
        for (void* data : g_dataSeen) EXPECT_EQ(fResLoadOf(&type, data), nullptr);
      }
      UnloadAndRelease(overlay);
      EXPECT_EQ(g_liveObjects, 0);
      for (void* data : g_dataSeen) EXPECT_EQ(fResLoadOf(&type, data), nullptr);
      EXPECT_EQ(g_fResSharedBlocks->Count(), 0u);
    }
  }
  EXPECT_GT(failed, 3) << "the failures fell where they cost the part";
}

namespace {

// The shared set "arm" of the fixture's Model type, whose one member record
// names the symbol `member` with definition `definition`: "bone" (a model,
// definition 1) and the texture "rock" (definition 2) lie in plain blocks.
Overlay SharedArm(uint32_t member, uint32_t definition) {
  Overlay o;
  o.types = {{"VRAX:Model:mdl", 1}, {"VRAX:Texture:tex", 2}};
  o.symbols = {{"arm", 0, 0x100}, {"bone", 0, 0}, {"rock", 1, 0}};
  Part a;
  a.name = "a";
  a.isStatic = true;
  a.plainGroups = {Group{4, {Block{Bytes(std::string("BONE\0", 5)), 0}, Block{Bytes(std::string("ROCK\0", 5)), 0}}}};
  a.sharedGroups = {Group{4, {Block{Bytes("ARMS"), 0}}}};
  a.definitions = {{0, 2, 0}, {1, 0, 0}, {2, 1, 0}};
  a.typeGroups = {TypeGroup{0, 1, {Entry{1, Bytes("ab")}}}};
  a.hasSymbolBlock = true;
  a.symbolBlock.rangeFirsts = {0};
  a.symbolBlock.members = {{member, definition}};
  o.parts = {a};
  return o;
}

}  // namespace

// An overlay that shares a set another overlay built binds its members from
// the set's member cache only after they passed the rule every set's members
// pass: a record naming "bone" with the texture rock's definition refuses its
// part (before, the texture was loaded with the owner's bone as its data),
// while a third overlay of the owner's bytes binds its bone from the cache.
TEST_F(LinkingTest, MembersBoundFromASharedSetsCacheAnswerToTheSameRule) {
  ModelType type;
  Write(SharedArm(1, 1), "owner");
  Write(SharedArm(1, 1), "twin");
  Write(SharedArm(1, 2), "sharer");
  fResOverlay* owner = LoadOverlay("owner");
  ASSERT_EQ(owner->State(), kOverlayLoaded);
  fResHandle bone("bone:mdl", owner);
  EXPECT_EQ(HandleText(bone), "BONE");
  fResOverlay* twin = LoadOverlay("twin");
  ASSERT_EQ(twin->State(), kOverlayLoaded);
  EXPECT_EQ(fResHandle("bone:mdl", twin).Data(), bone.Data()) << "bound from the owner's cache";
  g_debugText.clear();
  os::DebugOutputSink previous = os::SetDebugOutputSink(&CaptureDebug);
  fResOverlay* sharer = LoadOverlay("sharer");
  os::SetDebugOutputSink(previous);
  EXPECT_EQ(sharer->State(), kOverlayNotLoaded);
  EXPECT_FALSE(fResHandle("rock:tex", sharer).IsLoaded());
  EXPECT_TRUE(DebugTextHas("[_fRes] overlay sharer: a member record names one resource and the definition of "
                           "another: arm:mdl names bone:mdl with the definition of rock:tex"))
      << g_debugText;
  UnloadAndRelease(sharer);
  UnloadAndRelease(twin);
  UnloadAndRelease(owner);
  EXPECT_EQ(g_fResSharedBlocks->Count(), 0u);
}

namespace {

// The fixture's Model type as one that binds no members: its objects log
// what they are asked, and their builds are given no members.
class UnbindingModelType : public fResType {
 public:
  UnbindingModelType() : fResType("VRAX", "Model", 1, "mdl") {}
  void* CreateResourceObjectInContext(const char* context, void* data) override {
    return data ? new ModelObject(context) : nullptr;
  }
};

}  // namespace

// A shared group whose type binds no members builds without them, and an
// overlay that shares it binds nothing from its member cache: each keeps
// its own member, the sharer's still its own bytes once the owner, whose
// member lay in the owner's part, is gone.
TEST_F(LinkingTest, ASharedGroupThatBindsNothingLeavesEachOverlayItsOwnMembers) {
  UnbindingModelType type;
  Overlay sharing = SharedArm(1, 1);
  sharing.parts[0].plainGroups[0].blocks[0].data = Bytes(std::string("BONY\0", 5));
  Write(SharedArm(1, 1), "owner");
  Write(sharing, "sharer");
  g_objectLog.clear();
  fResOverlay* owner = LoadOverlay("owner");
  fResOverlay* sharer = LoadOverlay("sharer");
  ASSERT_EQ(owner->State(), kOverlayLoaded);
  ASSERT_EQ(sharer->State(), kOverlayLoaded);
  EXPECT_EQ(g_objectLog, (std::vector<std::string>{"arm prepare 1/2", "arm read ab", "arm build 1", "arm delete"}))
      << "the owner's build, without members";
  EXPECT_EQ(HandleText(fResHandle("bone:mdl", owner)), "BONE");
  fResHandle bone("bone:mdl", sharer);
  EXPECT_EQ(HandleText(bone), "BONY");
  UnloadAndRelease(owner);
  EXPECT_EQ(HandleText(bone), "BONY");
  EXPECT_TRUE(fResHandle("arm:mdl", sharer).IsLoaded());
  UnloadAndRelease(sharer);
  EXPECT_EQ(g_fResSharedBlocks->Count(), 0u);
}

TEST_F(LinkingTest, DebugTablesDescribeALoadedResourceByItsAddress) {
  Overlay o = BallAndBox();
  o.symbols.push_back({"lid", 0, 0});
  o.parts[0].definitions.push_back({2, 1, 4});
  o.writeDebug = true;
  std::string blob = std::string("art\\ball.tga;round\0art\\box.tga;side\0art\\box.tga;lid\0", 52);
  o.debug.blob = Bytes(blob);
  // Block 0 (ball): location 0, record 0. Block 1 (box): location 1, records
  // 1 (from offset 0) and 2 (from offset 3).
  o.debug.records = {{0, 0, 10, 0}, {0, 19, 20, 0}, {3, 36, 30, 0}};
  o.debug.index = {0, 2, 1};
  o.debug.locations = {{0, 1, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0}};
  Write(o, "described");
  fResOverlay* overlay = LoadOverlay("described");
  fResHandle ball("ball:tex", overlay), box("box:tex", overlay), lid("lid:tex", overlay);
  fResResourceDescription d;
  EXPECT_FALSE(fResDescribeResource(*overlay->Data(), box.Record(), d)) << "no debug data yet";
  ASSERT_TRUE(overlay->LoadDebugData());

  struct Case {
    const fResHandle* handle;
    uint32_t offset, line;
    const char *path, *file, *detail, *name;
  } cases[] = {
      {&ball, 0, 10, "art\\ball.tga", "ball.tga", "round", "ball:Texture"},
      {&box, 0, 20, "art\\box.tga", "box.tga", "side", "box:Texture"},
      {&lid, 4, 30, "art\\box.tga", "box.tga", "lid", "lid:Texture"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(fResDescribeResource(*overlay->Data(), c.handle->Record(), d)) << c.name;
    EXPECT_EQ(d.flags, 1u);
    EXPECT_EQ(d.offset, c.offset) << c.name;
    EXPECT_EQ(d.line, c.line) << c.name;
    EXPECT_STREQ(d.sourcePath.CStr(), c.path);
    EXPECT_STREQ(d.fileName.CStr(), c.file);
    EXPECT_STREQ(d.detail.CStr(), c.detail);
    EXPECT_STREQ(d.resourceName.CStr(), c.name);
    EXPECT_STREQ(d.overlayName.CStr(), "described");
  }
  EXPECT_FALSE(fResDescribeResource(*overlay->Data(), &fResNullResource, d));
  UnloadAndRelease(overlay);
}

namespace {

// A compressed static part: plain blocks ARM and LEG, a shared group of a
// model ("skin", whose entries have segments of their own) and a texture
// ("common"), and entries for arm, leg and skin.
Overlay CompressedModels() {
  Overlay o;
  o.compression = 1;
  o.types = {{"VRAX:Model:mdl", 1}, {"VRAX:Texture:tex", 2}};
  o.symbols = {{"arm", 0, 0}, {"leg", 0, 0}, {"bone", 0, 0}, {"skin", 0, 0x100}, {"common", 1, 0x100}};
  Part a;
  a.name = "a";
  a.isStatic = true;
  a.plainGroups = {Group{4, {Block{Bytes("ARM"), 0}, Block{Bytes("LEG"), 0}}}};
  a.sharedGroups = {Group{4, {Block{Bytes("SKIN"), 3}, Block{Bytes(std::string(300, 'c') + '\0'), 4}}}};
  a.definitions = {{0, 0, 0}, {1, 1, 0}, {2, 1, 1}, {3, 2, 0}, {4, 3, 0}};
  a.typeGroups = {TypeGroup{0, 1, {Entry{1, Bytes("ab")}, Entry{2, Bytes("c")}}}, TypeGroup{1, 0, {Entry{3, Bytes("xyz")}}},
                  TypeGroup{3, 0, {Entry{4, Bytes("pq")}, Entry{5, Bytes("r")}}}};
  a.hasSymbolBlock = true;
  a.symbolBlock.rangeFirsts = {0};
  a.symbolBlock.members = {{2, 2}};
  o.parts = {a};
  return o;
}

}  // namespace

// Each owned shared block is read through its own segment, and the objects
// read their entries from theirs: those of a shared block's group apart, the
// others' entries of one index together.
TEST_F(LinkingTest, CompressedPartReadsItsSharedBlocksAndBuildsItsObjects) {
  ModelType type;
  Write(CompressedModels(), "packed");
  g_objectLog.clear();
  fResOverlay* overlay = LoadOverlay("packed");
  ASSERT_EQ(overlay->State(), kOverlayLoaded);
  EXPECT_EQ(g_objectLog, (std::vector<std::string>{"arm prepare 1/2", "leg prepare 3/3", "skin prepare 4/2",
                                                   "arm read ab", "leg read xyz", "skin read pq", "arm build 1 bone",
                                                   "leg build 3", "skin build 4", "arm prepare 2/1", "skin prepare 5/1",
                                                   "arm read c", "skin read r", "arm build 2", "skin build 5",
                                                   "arm delete", "leg delete", "skin delete"}));
  fResHandle common("common:tex", overlay), skin("skin:mdl", overlay);
  EXPECT_EQ(HandleText(common), std::string(300, 'c'));
  ASSERT_TRUE(skin.IsLoaded());
  EXPECT_EQ(std::memcmp(skin.Data(), "SKIN", 4), 0);
  g_objectLog.clear();
  UnloadAndRelease(overlay);
  EXPECT_EQ(g_objectLog, (std::vector<std::string>{"told A", "told L", "told E", "told S", "arm release 2",
                                                   "skin release 5", "arm release 1", "leg release 3",
                                                   "skin release 4", "arm delete", "leg delete", "skin delete"}));
}

// A shared block's segment that runs past the end of its file fails the part
// with a report; the overlay stays unloaded and nothing of it is built.
TEST_F(LinkingTest, ASharedBlockSegmentPastTheFileEndFailsThePartWithAReport) {
  ModelType type;
  Write(CompressedModels(), "packed");
  fResOverlay* overlay = LoadOverlay("packed");
  ASSERT_EQ(overlay->State(), kOverlayLoaded);
  const fResOverlayData& data = *overlay->Data();
  const fResSegmentEntry common = data.PartRecord(data.m_header.staticPart)->tables.segments[2];
  UnloadAndRelease(overlay);
  std::vector<uint8_t> bytes = ReadAll(Host("packed.ovl"));
  ASSERT_GE(bytes.size(), size_t(common.storedOffset) + common.storedLength);
  bytes.resize(common.storedOffset + common.storedLength / 2);
  WriteAll(Host("damaged.ovl"), bytes);
  g_debugText.clear();
  g_objectLog.clear();
  os::DebugOutputSink previous = os::SetDebugOutputSink(&CaptureDebug);
  overlay = LoadOverlay("damaged");
  os::SetDebugOutputSink(previous);
  EXPECT_EQ(overlay->State(), kOverlayNotLoaded);
  EXPECT_NE(g_debugText.find("overlay damaged: a shared block's segment cannot be read"),
            std::string::npos)
      << g_debugText;
  EXPECT_TRUE(g_objectLog.empty());
  UnloadAndRelease(overlay);
}

namespace {

// Every type whose loader builds its resources, each with one small resource
// written by its own writer and moved into the part "later", which loads on
// demand. The kinds' set-up is the game's, without its window.
class TypesInLaterParts : public ::testing::Test {
 protected:
  void SetUp() override {
    m_saved = ReportGetDisplay();
    g_typeReports.clear();
    ReportSetDisplay({[] { return false; }, [](const char*, const char* text, uint32_t) -> int32_t {
                        g_typeReports += std::string(text) + "\n";
                        return 5;
                      }});
    m_system = f3dSystem::Create();
    ASSERT_NE(m_system, nullptr);
    m_device = m_system->CreateDevice(0, nullptr, DeviceTestParams(64, 32), nullptr, false);
    ASSERT_NE(m_device, nullptr);
    InitSharedNameTable();
    fResInitialise();
    ASSERT_TRUE(RegisterTextureType(m_device));
    ASSERT_TRUE(frAnimResourceTypesStart());
    frModelInit(m_device);
    ASSERT_TRUE(RegisterFontType(m_device, nullptr, 1216, 512, 1));
    ASSERT_TRUE(RegisterLandscapeType(m_device));
    QKAudioTypeInit();
    ASSERT_TRUE(RegisterIrradianceVolumeType());
    // Materials bind their effects when drawn: a layer without effects loads them.
    m_context = f3dxContext::Create(m_device, 65536);
    ASSERT_NE(m_context, nullptr);
    m_layer = new fFragmentRenderLayer(&m_observer, m_device, m_context, "EffectsBinary\\", "C:\\none.arc", 0, 4, 0);
    ASSERT_TRUE(RegisterFragmentMaterialType(m_layer));
    g_typeReports.clear();  // the layer told of its missing archive
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_host = std::filesystem::temp_directory_path() / ("kitlater_" + std::to_string(getpid()) + "_" + info->name());
    std::filesystem::remove_all(m_host);
    std::filesystem::create_directories(m_host);
    std::string kit = "C:" + m_host.string() + "/";
    for (char& c : kit) c = c == '/' ? '\\' : c;
    g_fResManager->SetRootFolder(fString(kit.c_str()));
  }
  void TearDown() override {
    UnregisterFragmentMaterialType();
    delete m_layer;
    if (m_context) m_context->Release();
    UnregisterIrradianceVolumeType();
    QKAudioTypeShutdown();
    UnregisterLandscapeType();
    UnregisterFontType();
    frModelShutdown();
    frAnimResourceTypesStop();
    UnregisterTextureType();
    fResShutdown();
    ReleaseSharedNameTable();
    if (m_device) m_device->Release();
    if (m_system) m_system->Release();
    ReportSetDisplay(m_saved);
    std::error_code ignored;
    std::filesystem::remove_all(m_host, ignored);
  }
  void Write(const Overlay& overlay, const std::string& name) {
    std::string error;
    ASSERT_TRUE(overlaywriter::Write(overlay, (m_host / name).string(), &error)) << error;
  }
  fResOverlay* Load(const std::string& name, fResSymbolSource* set) {
    g_fResManager->Lock();
    fResOverlay* overlay = fResCreateOverlay(fString(name.c_str()), set);
    overlay->Load(fString(), -86400.0f);
    g_fResManager->Unlock();
    return overlay;
  }
  static bool PartLoaded(fResOverlay* overlay, bool load) {
    g_fResManager->Lock();
    bool asked = load ? overlay->LoadPart("later", fString(), -1.0f, 0) : overlay->UnloadPart("later");
    g_fResManager->Unlock();
    return asked && overlay->IsPartLoaded("later") == load;
  }

  struct QuietObserver : fFragmentRenderObserver {
    void ViewDrawn(fFragmentView*) override {}
    void NodeBegin(fFragmentNode*) override {}
    void NodeEnd(fFragmentNode*) override {}
    void BucketBegin(fFragmentBucket*) override {}
    void BucketEnd(fFragmentBucket*) override {}
  };

  static std::string g_typeReports;
  ReportDisplay m_saved;
  QuietObserver m_observer;
  f3dxContext* m_context = nullptr;
  fFragmentRenderLayer* m_layer = nullptr;
  f3dSystem* m_system = nullptr;
  f3dDevice* m_device = nullptr;
  std::filesystem::path m_host;
};
std::string TypesInLaterParts::g_typeReports;

struct BuiltKind {
  const char* handle;  // "name:extension"
  Overlay (*make)();
};

Overlay MaterialResource() {
  fragmentwriter::Material stone;
  stone.name = "stone";
  stone.effect = "Plain";
  stone.materialName = "stone";
  return fragmentwriter::RenderOverlay({}, {stone});
}
Overlay TextureResource() { return fragmentwriter::RenderOverlay({{"rock", 74, 1, 1, 1, 1, {1, 2, 3, 4}}}, {}); }
Overlay AnimationSetResource() {
  animwriter::Clip clip;
  clip.keyCount = 2;
  return animwriter::ResourceOverlay("VRAX:AnimationSet:manis", 257, "clips",
                                     animwriter::AnimationSet({"hip"}, {clip}), {"walk"});
}
Overlay HierarchyResource() {
  return animwriter::ResourceOverlay("VRAX:BlendHierarchy:hier", 14, "rig",
                                     animwriter::BlendHierarchy({"hip"}, {{1, "legs", 0}}, 0, 0));
}
Overlay MappingResource() {
  return animwriter::ResourceOverlay("VRAX:HierarchyMapping:amxml", 11, "map", animwriter::HierarchyMapping("map"));
}
Overlay SoundResource() {
  overlaywriter::Sound hit{"hit"};
  hit.frames = 10;
  return overlaywriter::SoundOverlay({hit}, {});
}
// The model set "props" with one-quad models of these names, each its own member.
Overlay PropsSet(std::initializer_list<const char*> models) {
  modelsetwriter::ModelSet set;
  set.name = "props";
  set.declarations = {{{"texcoord", 11}}};
  set.streams = {modelsetwriter::Stream{std::vector<uint8_t>(64, 0), 12, 240}};
  for (const char* name : models) {
    modelsetwriter::Model model;
    model.name = name;
    model.slots = {{"stone"}};
    model.lods = {{0, 0, 0, 1}};
    model.draws = {{0, 0}};
    modelsetwriter::Part piece;
    piece.indexCount = 6, piece.vertexCount = 4;
    model.parts = {piece};
    set.models.push_back(model);
  }
  return modelsetwriter::ModelSetOverlay(modelsetwriter::Write(set), set);
}
Overlay ModelSetResource() { return PropsSet({"box"}); }
Overlay FontResource() {
  fontwriter::Font font;
  font.name = "plain";
  font.glyphs = {fontwriter::SolidGlyph(2, 2, 255)};
  font.direct = {fontwriter::Column0(0)};
  return fontwriter::FontOverlay({font});
}
Overlay VolumeResource() { return overlaywriter::IrradianceVolumeOverlay(1); }
Overlay LandscapeResource() {
  landscapewriter::Landscape land;
  land.regions = {{"", false, {{}}}};
  return landscapewriter::LandscapeOverlay(landscapewriter::Write(land), "land");
}

const BuiltKind kBuiltKinds[] = {
    {"rock:tex", &TextureResource},   {"clips:manis", &AnimationSetResource}, {"rig:hier", &HierarchyResource},
    {"map:amxml", &MappingResource},  {"hit:aud", &SoundResource},           {"props:ms2", &ModelSetResource},
    {"plain:fct", &FontResource},     {"land:landscape", &LandscapeResource}, {"vol:irradiancevolume", &VolumeResource},
    {"stone:fgm", &MaterialResource},
};

}  // namespace

// A resource is found once the part holding it loaded, and not after it
// unloaded, however often that is repeated; a pointer of another overlay's
// part that names it follows it. Compressed parts build them alike.
TEST_F(TypesInLaterParts, AResourceIsFoundWhileItsPartIsLoaded) {
  fResType words("TEST", "Word", 1, "word");  // plain data, usable as read
  for (uint32_t compression : {0u, 1u}) {
    for (const BuiltKind& kind : kBuiltKinds) {
      SCOPED_TRACE(std::string(kind.handle) + (compression ? " compressed" : ""));
      Overlay later;
      std::string error;
      ASSERT_TRUE(overlaywriter::InLaterPart(kind.make(), "later", later, &error)) << error;
      later.compression = compression;
      Write(later, "holder");
      // The referring overlay: one word its external reference keeps patched.
      Overlay referrer;
      referrer.types = {{"TEST:Word:word", 1}};
      referrer.symbols = {{"word", 0, 0}};
      overlaywriter::Part main;
      main.name = "main";
      main.isStatic = true;
      main.plainGroups = {overlaywriter::Group{4, {overlaywriter::Block{std::vector<uint8_t>(4, 0xEE), 0}}}};
      main.definitions = {{0, 0, 0}};
      referrer.parts = {main};
      referrer.externs = {{kind.handle, 0, 0}};
      Write(referrer, "referrer");

      fResSymbolSourceSet* set = fResCreateSymbolSourceSet(2);
      fResOverlay* holder = Load("holder", set);
      fResOverlay* other = Load("referrer", set);
      set->SetSlot(0, holder);
      set->SetSlot(1, other);
      ASSERT_EQ(holder->State(), kOverlayLoaded) << g_typeReports;
      fResHandle resource(kind.handle, set), word("word:word", set);
      ASSERT_TRUE(word.IsLoaded());
      auto pointer = [&] { return *static_cast<const uint32_t*>(word.Data()); };
      EXPECT_FALSE(resource.IsLoaded());
      EXPECT_EQ(pointer(), 0u);
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(PartLoaded(holder, true)) << g_typeReports;
        ASSERT_TRUE(resource.IsLoaded()) << g_typeReports;
        EXPECT_EQ(pointer(), fAddressWord(resource.Data()));
        EXPECT_TRUE(PartLoaded(holder, false));
        EXPECT_FALSE(resource.IsLoaded());
        EXPECT_EQ(pointer(), 0u);
      }
      set->SetSlot(0, nullptr);
      set->SetSlot(1, nullptr);
      for (fResOverlay* o : {holder, other}) {
        g_fResManager->Lock();
        o->Unload();
        g_fResManager->Unlock();
        o->Release();
      }
      set->Release();
      EXPECT_EQ(g_typeReports, "");
    }
  }
}

namespace {

// Two one-resource overlays joined in one static part, the guest's record
// then written into the host's record block at byte `at` (the block grows
// to hold it) and its definition moved there: the guest's data is where a
// damaged definition word would put it.
Overlay GuestInHost(const Overlay& host, const Overlay& guest, uint32_t at, uint32_t hostDefinition = 0) {
  Overlay joined;
  std::string error;
  EXPECT_TRUE(overlaywriter::JoinOverlays({host, guest}, joined, &error)) << error;
  Part& part = joined.parts[0];
  auto block = [&](uint32_t index) -> std::vector<uint8_t>& {
    for (overlaywriter::Group& g : part.plainGroups) {
      if (index < g.blocks.size()) return g.blocks[index].data;
      index -= uint32_t(g.blocks.size());
    }
    return part.plainGroups[0].blocks[0].data;
  };
  const uint32_t guestSymbol = uint32_t(host.symbols.size());
  const uint32_t hostBlock = part.definitions[hostDefinition].block;
  for (Definition& d : part.definitions) {
    if (d.symbol != guestSymbol) continue;
    const std::vector<uint8_t> record = block(d.block);
    std::vector<uint8_t>& into = block(hostBlock);
    if (into.size() < at + record.size()) into.resize(at + record.size());
    std::copy(record.begin(), record.end(), into.begin() + at);
    d = {guestSymbol, hostBlock, at};
  }
  return joined;
}

Overlay TwinHierarchy() {
  return animwriter::ResourceOverlay("VRAX:BlendHierarchy:hier", 14, "twin",
                                     animwriter::BlendHierarchy({"knee", "heel"}, {{2, "feet", 0}}, 1, 0));
}
Overlay TwinMapping() {
  return animwriter::ResourceOverlay("VRAX:HierarchyMapping:amxml", 11, "twin", animwriter::HierarchyMapping("twin"));
}
Overlay KitBlock(fResKitType kind, const char* name, std::vector<uint8_t> bytes) {
  const fResTypeDescriptor& d = g_fResKitTypes[kind];
  return overlaywriter::BlockOverlay({std::string(d.tag) + ":" + d.name + ":" + d.extension, uint16_t(d.version)},
                                     {{name, std::move(bytes)}});
}
Overlay ScriptModule() { return KitBlock(kResTypeLuaModule, "boot", overlaywriter::LuaModuleBlock("x = 1")); }
Overlay SpriteRecord() { return KitBlock(kResTypeSprite, "walker", std::vector<uint8_t>(96, 0)); }

// "name:extension" as reports name a resource (the type keeps its extension lower-cased).
std::string Named(const char* handle) {
  std::string named = handle;
  for (size_t i = named.find(':'); i < named.size(); ++i) named[i] = char(std::tolower(uint8_t(named[i])));
  return named;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Every type a definition may have, building its resources or not.
class RecordsOfTheirOwn : public TypesInLaterParts {
 protected:
  void SetUp() override {
    TypesInLaterParts::SetUp();
    frLuaInitialise();
    RegisterSpriteType();
    SoundEffectDescTypeInit();
  }
  void TearDown() override {
    SoundEffectDescTypeShutdown();
    UnregisterSpriteType();
    frLuaShutdown();
    TypesInLaterParts::TearDown();
  }
  // Writes `overlay` as `name` and loads it, the types' reports and the log
  // captured afresh.
  fResOverlay* LoadCapturing(const Overlay& overlay, const std::string& name) {
    Write(overlay, name);
    g_typeReports.clear();
    g_debugText.clear();
    os::DebugOutputSink previous = os::SetDebugOutputSink(&CaptureDebug);
    fResOverlay* loaded = Load(name, nullptr);
    os::SetDebugOutputSink(previous);
    return loaded;
  }
  static void UnloadAndRelease(fResOverlay* overlay) {
    g_fResManager->Lock();
    overlay->Unload();
    g_fResManager->Unlock();
    overlay->Release();
  }
};

}  // namespace

// A definition whose record meets another definition's record, at its first
// byte, in its middle or at its last, of any type, refuses the part with one
// report naming both resources, before any loader writes into the other's
// record (hierarchy and mapping twins a few bytes apart crashed in their
// fix-up; a model set in a texture's header loaded with nothing said).
// Records that only touch both load.
TEST_F(RecordsOfTheirOwn, ARecordMeetingAnothersRefusesThePartAndNeighboursLoad) {
  struct Case {
    const char* host;
    Overlay (*makeHost)();
    const char* guest;
    Overlay (*makeGuest)();
    uint32_t at;
    bool meets;
  } cases[] = {
      {"land:landscape", &LandscapeResource, "stone:fgm", &MaterialResource, 0, true},
      {"land:landscape", &LandscapeResource, "stone:fgm", &MaterialResource, 32, true},
      {"land:landscape", &LandscapeResource, "stone:fgm", &MaterialResource, 111, true},
      {"land:landscape", &LandscapeResource, "boot:lua", &ScriptModule, 4, true},
      {"land:landscape", &LandscapeResource, "stone:fgm", &MaterialResource, 112, false},
      {"rock:tex", &TextureResource, "props:ms2", &ModelSetResource, 0, true},
      {"rock:tex", &TextureResource, "props:ms2", &ModelSetResource, 12, true},
      {"rock:tex", &TextureResource, "props:ms2", &ModelSetResource, 40, true},
      {"rock:tex", &TextureResource, "props:ms2", &ModelSetResource, 63, true},
      {"rock:tex", &TextureResource, "props:ms2", &ModelSetResource, 64, false},
      {"rig:hier", &HierarchyResource, "twin:hier", &TwinHierarchy, 4, true},
      {"rig:hier", &HierarchyResource, "twin:hier", &TwinHierarchy, 8, true},
      {"rig:hier", &HierarchyResource, "twin:hier", &TwinHierarchy, 12, true},
      {"rig:hier", &HierarchyResource, "twin:hier", &TwinHierarchy, 40, false},
      {"map:amxml", &MappingResource, "twin:amxml", &TwinMapping, 4, true},
      {"map:amxml", &MappingResource, "twin:amxml", &TwinMapping, 12, true},
      {"map:amxml", &MappingResource, "twin:amxml", &TwinMapping, 52, false},
      {"boot:lua", &ScriptModule, "clips:manis", &AnimationSetResource, 0, true},
      {"boot:lua", &ScriptModule, "clips:manis", &AnimationSetResource, 8, true},
      {"walker:Sprite", &SpriteRecord, "rock:tex", &TextureResource, 0, true},
      {"walker:Sprite", &SpriteRecord, "rock:tex", &TextureResource, 48, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.guest) + " at " + c.host + " + " + std::to_string(c.at));
    const std::string name = "meet" + std::to_string(&c - cases);
    fResOverlay* overlay = LoadCapturing(GuestInHost(c.makeHost(), c.makeGuest(), c.at), name);
    if (c.meets) {
      EXPECT_EQ(overlay->State(), kOverlayNotLoaded);
      EXPECT_EQ(Count(g_debugText, "[_fRes]"), 1u) << g_debugText;
      EXPECT_TRUE(DebugTextHas("[_fRes] overlay " + name + ": two resources are defined at one place: the records of " +
                               Named(c.host) + " and " + Named(c.guest) + " overlap"))
          << g_debugText;
      EXPECT_EQ(g_typeReports, "") << "no loader was made";
    } else {
      ASSERT_EQ(overlay->State(), kOverlayLoaded) << g_debugText << g_typeReports;
      EXPECT_TRUE(fResHandle(c.host, overlay).IsLoaded()) << g_typeReports;
      EXPECT_TRUE(fResHandle(c.guest, overlay).IsLoaded()) << g_typeReports;
      EXPECT_EQ(g_typeReports, "");
    }
    UnloadAndRelease(overlay);
  }
}

namespace {

// Plain block `index` of the overlay's one part.
std::vector<uint8_t>& PlainBlock(Overlay& o, uint32_t index) {
  for (overlaywriter::Group& g : o.parts[0].plainGroups) {
    if (index < g.blocks.size()) return g.blocks[index].data;
    index -= uint32_t(g.blocks.size());
  }
  return o.parts[0].plainGroups[0].blocks[0].data;
}

// The last symbol's definition (the guest's, after a join) at `at` of the
// block of definition `hostDefinition`; `atEnd` puts it at that block's end.
Overlay Moved(Overlay o, uint32_t hostDefinition, uint32_t at, bool atEnd = false) {
  Part& part = o.parts[0];
  const uint32_t guest = uint32_t(o.symbols.size() - 1);
  const uint32_t block = part.definitions[hostDefinition].block;
  for (Definition& d : part.definitions)
    if (d.symbol == guest) d = {guest, block, atEnd ? uint32_t(PlainBlock(o, block).size()) : at};
  return o;
}
Overlay Joined(const Overlay& host, const Overlay& guest) {
  Overlay joined;
  std::string error;
  EXPECT_TRUE(overlaywriter::JoinOverlays({host, guest}, joined, &error)) << error;
  return joined;
}

// The symbol `name` named as a member in the member range of the host's
// type group (the group of the first definition's symbol).
Overlay AsMember(Overlay o, const char* name) {
  Part& part = o.parts[0];
  uint32_t guest = 0;
  while (guest < o.symbols.size() && o.symbols[guest].name != name) ++guest;
  part.hasSymbolBlock = true;
  part.symbolBlock.rangeFirsts.push_back(uint32_t(part.symbolBlock.members.size()));
  for (uint32_t d = 0; d < part.definitions.size(); ++d)
    if (part.definitions[d].symbol == guest) part.symbolBlock.members.push_back({guest, d});
  for (TypeGroup& g : part.typeGroups)
    if (g.symbol == part.definitions[0].symbol) g.range = uint16_t(part.symbolBlock.rangeFirsts.size());
  return o;
}

// The material "stone" reading `slots` slots of its texture table, which
// lies in its record's block right after the 40-byte record, each naming the
// texture "rock" (definition 0; the material is definition 1).
Overlay MaterialWithTable(uint32_t slots) {
  fragmentwriter::Material stone;
  stone.name = "stone";
  stone.effect = "Plain";
  stone.materialName = "stone";
  for (uint32_t i = 0; i < slots; ++i) {
    stone.textures.push_back({"pTexture" + std::to_string(i), 8, i});
    stone.table.push_back(0);
  }
  Overlay o = fragmentwriter::RenderOverlay({{"rock", 74, 1, 1, 1, 1, {1, 2, 3, 4}}}, {stone});
  const uint32_t record = o.parts[0].definitions[1].block;
  uint32_t table = 0;
  for (const Relocation& r : o.parts[0].relocations)
    if (r.block == record && r.offset == 16) table = r.sourceBlock;
  PlainBlock(o, record).resize(40 + 4 * slots);
  for (Relocation& r : o.parts[0].relocations) {
    if (r.block == record && r.offset == 16) r.sourceBlock = record, r.sourceOffset = 40;
    else if (r.block == table) r.block = record, r.offset += 40;
  }
  return o;
}

// The volume "vol" in one block as the volume block writer lays it out:
// record (76 bytes), 8 probes (992), the cell count at 1068, the cell's list
// word at 1072 and its 24 probe indices at [1076, 1124).
Overlay VolumeInOneBlock() {
  const fResTypeDescriptor& d = g_fResKitTypes[kResTypeIrradianceVolume];
  Overlay o = overlaywriter::AddressedBlockOverlay({std::string(d.tag) + ":" + d.name + ":" + d.extension, 1},
                                                   {{"vol", overlaywriter::IrradianceVolumeBlock(1)}});
  o.parts[0].typeGroups = {TypeGroup{0, 0, {Entry{0, std::vector<uint8_t>(40, 7)}}}};
  return o;
}

// Two sound-effect descriptions back to back in one block, "near" at 0 and
// "far" at 20, then near's one variant (no sound) at 40.
Overlay TwoDescriptions() {
  Overlay o;
  o.types = {{"QK2K:SoundEffectDesc:sfx", 1}};
  o.symbols = {{"near", 0, 0}, {"far", 0, 0}};
  std::vector<uint8_t> block(60, 0);
  const float near[3] = {1, 1, 10}, volume[4] = {1, 1, 1, 1};
  const uint32_t oneVariant = 1u << 17;
  std::memcpy(block.data(), near, 12);
  std::memcpy(block.data() + 12, &oneVariant, 4);
  std::memcpy(block.data() + 20, near, 12);
  std::memcpy(block.data() + 44, volume, 16);
  Part p;
  p.name = "main";
  p.isStatic = true;
  p.plainGroups = {Group{4, {Block{block, 0}}}};
  p.definitions = {{0, 0, 0}, {1, 0, 20}};
  p.relocations = {{0, 16, 0, 40}};
  o.parts = {p};
  return o;
}

}  // namespace

// Every range a loader reads or writes is its own resource's: a definition
// named as a member is checked like any other unless it lies in the record
// of the set that binds members of its type; a record at its block's end is
// refused (its reader would take the next block); the tables a record names
// in the overlay's blocks (a material's texture table, a volume's cell list)
// are its own, a table whose length the loader learns from its data as it
// reads it. Neighbours that only touch load, as do plain data named twice
// and two sound descriptions back to back.
TEST_F(RecordsOfTheirOwn, EveryRangeALoaderTouchesIsItsOwnResources) {
  // kTableRefused: the table's length is known only from the data its
  // loader reads, which gives up the resource there.
  enum Outcome { kLoads, kMeets, kAtEnd, kTableRefused };
  struct Case {
    const char* what;
    Overlay (*make)();
    Outcome outcome;
    const char* first;   // the resources a report names
    const char* second;
  } cases[] = {
      {"mapping member 4 bytes into a mapping",
       [] { return AsMember(GuestInHost(MappingResource(), TwinMapping(), 4), "twin"); }, kMeets, "map:amxml",
       "twin:amxml"},
      {"material member in a landscape + 32",
       [] { return AsMember(GuestInHost(LandscapeResource(), MaterialResource(), 32), "stone"); }, kMeets,
       "land:landscape", "stone:fgm"},
      {"model set member in a texture + 12",
       [] { return AsMember(GuestInHost(TextureResource(), ModelSetResource(), 12), "props"); }, kMeets, "rock:tex",
       "props:ms2"},
      {"model set member after a texture",
       [] { return AsMember(GuestInHost(TextureResource(), ModelSetResource(), 64), "props"); }, kLoads, "rock:tex",
       "props:ms2"},
      {"model in its set's record",
       [] {
         Overlay o = ModelSetResource();
         o.parts[0].definitions[1] = {1, 0, 8};
         return o;
       },
       kLoads, "props:ms2", "box:mdl2"},
      {"texture at its block's end",
       [] {
         Overlay o = TextureResource();
         o.parts[0].definitions[0].offset = uint32_t(PlainBlock(o, 0).size());
         return o;
       },
       kAtEnd, "rock:tex", ""},
      {"animation set at its block's end",
       [] {
         Overlay o = AnimationSetResource();
         o.parts[0].definitions[0].offset = uint32_t(PlainBlock(o, o.parts[0].definitions[0].block).size());
         return o;
       },
       kAtEnd, "clips:manis", ""},
      {"hierarchy at another's block end",
       [] { return Moved(Joined(HierarchyResource(), TwinHierarchy()), 0, 0, true); }, kAtEnd, "twin:hier", ""},
      {"mapping at another's block end", [] { return Moved(Joined(MappingResource(), TwinMapping()), 0, 0, true); },
       kAtEnd, "twin:amxml", ""},
      {"material at a model set's block end",
       [] { return Moved(Joined(ModelSetResource(), MaterialResource()), 0, 0, true); }, kAtEnd, "stone:fgm", ""},
      {"model set on a material's texture table",
       [] { return GuestInHost(MaterialWithTable(1), ModelSetResource(), 40, 1); }, kMeets, "stone:fgm", "props:ms2"},
      {"model set after a material's texture table",
       [] { return GuestInHost(MaterialWithTable(1), ModelSetResource(), 44, 1); }, kLoads, "stone:fgm", "props:ms2"},
      {"model set on a material's second table slot",
       [] { return GuestInHost(MaterialWithTable(2), ModelSetResource(), 44, 1); }, kTableRefused, "stone:fgm",
       "props:ms2"},
      {"model set after a material's two table slots",
       [] { return GuestInHost(MaterialWithTable(2), ModelSetResource(), 48, 1); }, kLoads, "stone:fgm", "props:ms2"},
      {"hierarchy on a volume's cell list", [] { return GuestInHost(VolumeInOneBlock(), TwinHierarchy(), 1100); },
       kMeets, "vol:irradiancevolume", "twin:hier"},
      {"hierarchy on a volume's probes", [] { return GuestInHost(VolumeInOneBlock(), TwinHierarchy(), 1028); },
       kMeets, "vol:irradiancevolume", "twin:hier"},
      {"hierarchy after a volume's cell list", [] { return GuestInHost(VolumeInOneBlock(), TwinHierarchy(), 1124); },
       kLoads, "vol:irradiancevolume", "twin:hier"},
      {"two sound descriptions back to back", &TwoDescriptions, kLoads, "near:sfx", "far:sfx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "claim" + std::to_string(&c - cases);
    fResOverlay* overlay = LoadCapturing(c.make(), name);
    if (c.outcome == kTableRefused) {
      ASSERT_EQ(overlay->State(), kOverlayLoaded) << g_debugText << g_typeReports;
      EXPECT_FALSE(fResHandle(c.first, overlay).IsLoaded());
      EXPECT_TRUE(fResHandle(c.second, overlay).IsLoaded()) << g_typeReports;
      EXPECT_EQ(Count(g_typeReports, "its texture table meets the record of " + Named(c.second)), 1u)
          << g_typeReports;
    } else if (c.outcome == kLoads) {
      ASSERT_EQ(overlay->State(), kOverlayLoaded) << g_debugText << g_typeReports;
      EXPECT_TRUE(fResHandle(c.first, overlay).IsLoaded()) << g_typeReports;
      EXPECT_TRUE(fResHandle(c.second, overlay).IsLoaded()) << g_typeReports;
      EXPECT_EQ(g_typeReports, "");
    } else {
      EXPECT_EQ(overlay->State(), kOverlayNotLoaded);
      EXPECT_EQ(Count(g_debugText, "[_fRes]"), 1u) << g_debugText;
      const std::string report =
          c.outcome == kMeets ? "two resources are defined at one place: the records of " + Named(c.first) + " and " +
                                    Named(c.second) + " overlap"
                              : "a resource is defined at its block's end: the record of " + Named(c.first) +
                                    " lies outside its block";
      EXPECT_TRUE(DebugTextHas("[_fRes] overlay " + name + ": " + report)) << g_debugText;
      EXPECT_EQ(g_typeReports, "") << "no loader was made";
    }
    UnloadAndRelease(overlay);
  }
}

namespace {

// The index of the symbol `name` (the first of that name), and of the first
// definition of it in the overlay's one part.
uint32_t SymbolNamed(const Overlay& o, const char* name) {
  uint32_t i = 0;
  while (i < o.symbols.size() && o.symbols[i].name != name) ++i;
  return i;
}
uint32_t DefinitionOf(const Overlay& o, const char* name) {
  uint32_t d = 0;
  while (d < o.parts[0].definitions.size() && o.parts[0].definitions[d].symbol != SymbolNamed(o, name)) ++d;
  return d;
}

// Member record `m` of the one part made to name `symbol` with the
// definition of `definedAs`.
Overlay MemberNames(Overlay o, uint32_t m, const char* symbol, const char* definedAs) {
  o.parts[0].symbolBlock.members[m] = {SymbolNamed(o, symbol), DefinitionOf(o, definedAs)};
  return o;
}

// The model set "props" with the models "box" and "lid", each its own member.
Overlay TwoModelSet() { return PropsSet({"box", "lid"}); }

// "thing" of a type this program does not load, with one entry.
Overlay UnknownResource() {
  Overlay o;
  o.types = {{"TEST:Unknown:unk", 1}};
  o.symbols = {{"thing", 0, 0}};
  Part p;
  p.name = "main";
  p.isStatic = true;
  p.plainGroups = {Group{4, {Block{std::vector<uint8_t>(16, 0), 0}}}};
  p.typeGroups = {TypeGroup{0, 0, {Entry{0, std::vector<uint8_t>(4, 1)}}}};
  p.definitions = {{0, 0, 0}};
  o.parts = {p};
  return o;
}

// The textures "rock" and "sand", each in a block of its own.
Overlay TwoTextures() {
  return fragmentwriter::RenderOverlay({{"rock", 74, 1, 1, 1, 1, {1, 2, 3, 4}}, {"sand", 74, 1, 1, 1, 1, {5, 6, 7, 8}}},
                                       {});
}

// Where the one part of `o` places the definition of `name`, as `overlay` read it.
const void* PlaceOf(fResOverlay* overlay, const Overlay& o, const char* name) {
  const Definition& d = o.parts[0].definitions[DefinitionOf(o, name)];
  const fResPartRecord* part = overlay->Data()->PartRecord(0);
  return static_cast<const uint8_t*>(fAddressOf(part->tables.blocks[d.block].address)) + d.offset;
}

}  // namespace

// A set binds only member records that name a definition of their own
// symbol, of the type the set binds, and that no other record binds; any
// other record refuses the part before any loader is made, with one report
// naming the set and the member (a model set's member naming a material or
// a texture loaded them with the set's built model as their data, a model
// named as an animation set's member left the clip silently unloaded). A
// model or clip that no set binds is not usable as the file stored it: it
// is given up alone, with one report naming it (before, nothing was said).
// A group whose type binds no members (a texture's) or is not loaded here
// builds without them: each member is loaded as the definition it is (a
// texture's group naming members refused its part before).
TEST_F(RecordsOfTheirOwn, ASetBindsOnlyMembersOfTheTypeItBinds) {
  struct Case {
    const char* what;
    Overlay (*make)();
    const char* report;  // null: the overlay loads
    std::vector<const char*> loaded, unloaded;
    std::vector<const char*> unbound = {};  // reported once each: no set binds it
  } cases[] = {
      {"a model set's member names a material",
       [] { return MemberNames(Joined(ModelSetResource(), MaterialResource()), 0, "stone", "stone"); },
       "a set binds only members of the type it binds: props:ms2 names stone:fgm"},
      {"a model set's member names a texture",
       [] { return MemberNames(Joined(ModelSetResource(), TextureResource()), 0, "rock", "rock"); },
       "a set binds only members of the type it binds: props:ms2 names rock:tex"},
      {"an animation set's member names a model",
       [] { return MemberNames(Joined(AnimationSetResource(), ModelSetResource()), 0, "box", "box"); },
       "a set binds only members of the type it binds: clips:manis names box:mdl2"},
      {"a model set names itself", [] { return MemberNames(ModelSetResource(), 0, "props", "props"); },
       "a set binds only members of the type it binds: props:ms2 names props:ms2"},
      {"a member of a type not loaded here",
       [] { return MemberNames(Joined(ModelSetResource(), UnknownResource()), 0, "thing", "thing"); },
       "a set binds only members of the type it binds: props:ms2 names thing:unk"},
      {"a model's name with a material's definition",
       [] { return MemberNames(Joined(ModelSetResource(), MaterialResource()), 0, "box", "stone"); },
       "a member record names one resource and the definition of another: props:ms2 names box:mdl2 with the "
       "definition of stone:fgm"},
      {"a model's name with another model's definition", [] { return MemberNames(TwoModelSet(), 1, "lid", "box"); },
       "a member record names one resource and the definition of another: props:ms2 names lid:mdl2 with the "
       "definition of box:mdl2"},
      {"two records name one model", [] { return MemberNames(TwoModelSet(), 1, "box", "box"); },
       "a resource is bound by two member records: props:ms2 names box:mdl2, which another binds"},
      {"two sets name one model",
       [] {
         Overlay o = Joined(ModelSetResource(), TwoModelSet());
         o.parts[0].symbolBlock.members[1] = o.parts[0].symbolBlock.members[0];
         return o;
       },
       "a resource is bound by two member records: props:ms2 names box:mdl2, which another binds"},
      {"a model set and its member", &ModelSetResource, nullptr, {"props:ms2", "box:mdl2"}},
      {"a model set and its two members", &TwoModelSet, nullptr, {"props:ms2", "box:mdl2", "lid:mdl2"}},
      {"an animation set and its member", &AnimationSetResource, nullptr, {"clips:manis", "walk:mani"}},
      {"a model no member record names, defined in its set's record",
       [] {
         Overlay o = TwoModelSet();
         o.parts[0].symbolBlock.members.pop_back();
         o.parts[0].definitions[DefinitionOf(o, "lid")] = {SymbolNamed(o, "lid"), 0, 8};
         return o;
       },
       nullptr, {"props:ms2", "box:mdl2"}, {"lid:mdl2"}, {"lid:mdl2"}},
      {"an animation set whose member range is empty",
       [] {
         Overlay o = AnimationSetResource();
         o.parts[0].symbolBlock.members.clear();
         return o;
       },
       nullptr, {"clips:manis"}, {"walk:mani"}, {"walk:mani"}},
      {"a group of a type not loaded here names a material",
       [] { return AsMember(Joined(UnknownResource(), MaterialResource()), "stone"); }, nullptr, {"stone:fgm"}},
      {"a texture's group names a material",
       [] { return AsMember(Joined(TextureResource(), MaterialResource()), "stone"); }, nullptr,
       {"rock:tex", "stone:fgm"}},
      {"a texture's group names a texture in a block of its own", [] { return AsMember(TwoTextures(), "sand"); },
       nullptr, {"rock:tex", "sand:tex"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "members" + std::to_string(&c - cases);
    const Overlay written = c.make();
    fResOverlay* overlay = LoadCapturing(written, name);
    if (c.report) {
      EXPECT_EQ(overlay->State(), kOverlayNotLoaded);
      EXPECT_EQ(Count(g_debugText, "[_fRes]"), 1u) << g_debugText;
      EXPECT_TRUE(DebugTextHas("[_fRes] overlay " + name + ": " + c.report)) << g_debugText;
      EXPECT_EQ(g_typeReports, "") << "no loader was made";
    } else {
      ASSERT_EQ(overlay->State(), kOverlayLoaded) << g_debugText << g_typeReports;
      EXPECT_EQ(Count(g_typeReports, "no set binds it"), c.unbound.size()) << g_typeReports;
      for (const char* handle : c.unbound)
        EXPECT_EQ(Count(g_typeReports, "overlay " + name + ": " + handle + ": no set binds it\n"), 1u)
            << g_typeReports;
      if (c.unbound.empty()) {
        EXPECT_EQ(g_typeReports, "");
      }
      for (const char* handle : c.loaded) EXPECT_TRUE(fResHandle(handle, overlay).IsLoaded()) << handle;
      for (const char* handle : c.unloaded) EXPECT_FALSE(fResHandle(handle, overlay).IsLoaded()) << handle;
      // A member's data is what its set made of it, under its own name; any
      // other resource's is its own definition's place.
      for (const char* handle : c.loaded) {
        fResHandle member(handle, overlay);
        const std::string text = handle, symbol = text.substr(0, text.find(':'));
        if (text.find(":mdl2") != std::string::npos && member.IsLoaded()) {
          const auto* model = static_cast<const frModelData*>(member.Data());
          EXPECT_EQ(model->set.Get(), fResHandle("props:ms2", overlay).Data()) << handle;
          EXPECT_EQ(model->symbolWord, HashDjb2(symbol.c_str())) << handle;
        } else if (text.find(":mani") == text.size() - 5 && member.IsLoaded()) {
          EXPECT_EQ(static_cast<const AnimationClip*>(member.Data())->symbolWord, HashDjb2(symbol.c_str()));
        } else {
          EXPECT_EQ(member.Data(), PlaceOf(overlay, written, symbol.c_str())) << handle;
        }
      }
    }
    UnloadAndRelease(overlay);
  }
}
