// The 26-slot symbol-source set: first answer wins (shadowing even by an
// unloaded record), rebinding when slots change, references per slot, and
// changes climbing through nested sets.
#include "core/fres/fResSymbolSourceSet.h"

#include <gtest/gtest.h>

#include "core/fres/fResManager.h"
#include "fres_fixture.h"
#include "overlay_fixture.h"

using namespace overlaywriter;

namespace {

Overlay BallSaying(const std::string& text) {
  Overlay o = BallAndBox();
  o.parts[0].plainGroups[0].blocks[0].data = Bytes(text + '\0');
  return o;
}

}  // namespace

TEST_F(OverlayTest, SetSearchesSlotsInOrderAndRebindsWhenASlotChanges) {
  Write(BallSaying("from a"), "a");
  Write(BallSaying("from b"), "b");
  fResSymbolSourceSet* set = fResCreateSymbolSourceSet(26);
  fResHandle ball("ball:tex", set);
  fResOverlay* a = LoadOverlay("a", set);
  fResOverlay* b = LoadOverlay("b", set);
  set->SetSlot(0, a);
  set->SetSlot(1, b);
  EXPECT_EQ(HandleText(ball), "from a");

  set->SetSlot(0, nullptr);
  EXPECT_EQ(HandleText(ball), "from b");
  set->SetSlot(26, a);  // out of range: ignored
  EXPECT_EQ(set->Slot(25), nullptr);

  // The same overlay in two slots holds two references.
  int32_t before = a->m_refCount;
  set->SetSlot(2, a);
  set->SetSlot(3, a);
  EXPECT_EQ(a->m_refCount, before + 2);
  EXPECT_EQ(HandleText(ball), "from b");
  set->SetSlot(2, nullptr);
  set->SetSlot(3, nullptr);
  EXPECT_EQ(a->m_refCount, before);

  // Unloading the overlay in the slot rebinds the set's handle to the next.
  set->SetSlot(0, a);
  EXPECT_EQ(HandleText(ball), "from a");
  g_fResManager->Lock();
  a->Unload();
  g_fResManager->Unlock();
  EXPECT_EQ(HandleText(ball), "from b");

  UnloadAndRelease(b);
  a->Release();
  EXPECT_FALSE(ball.IsLoaded());
  set->ClearSlots();
  EXPECT_EQ(fResOverlayRegistry::Count(), 0u);
  set->Release();
}

TEST_F(OverlayTest, SetTakesTheFirstAnswerEvenWhenItIsNotLoaded) {
  TestSymbolSource first, second;
  first.m_refCount = second.m_refCount = 0;  // not counted: the test owns them
  fResSymbolRecord* unloaded = first.Define("ball", "tex", 2);
  second.Define("ball", "tex", 0x1000);
  fResSymbolSourceSet* set = fResCreateSymbolSourceSet(26);
  fResHandle ball("ball:tex", set);
  set->SetSlot(0, &first);
  set->SetSlot(1, &second);
  EXPECT_EQ(ball.Record(), unloaded);
  EXPECT_FALSE(ball.IsLoaded());
  set->ClearSlots();
  set->Release();
}

TEST_F(OverlayTest, ChangesInAnInnerSetRebindTheOuterSetsHandles) {
  Write(BallSaying("inner"), "inner");
  fResSymbolSourceSet* outer = fResCreateSymbolSourceSet(26);
  fResSymbolSourceSet* inner = fResCreateSymbolSourceSet(26);
  fResHandle viaOuter("ball:tex", outer), viaInner("ball:tex", inner);
  outer->SetSlot(5, inner);
  fResOverlay* overlay = fResCreateOverlay("inner", inner);
  inner->SetSlot(0, overlay);
  EXPECT_FALSE(viaOuter.IsLoaded());
  overlay->Load(fString(), -86400.0f);  // its own outermost Unlock
  EXPECT_EQ(HandleText(viaOuter), "inner");
  EXPECT_EQ(HandleText(viaInner), "inner");
  overlay->Unload();
  EXPECT_FALSE(viaOuter.IsLoaded());
  EXPECT_FALSE(viaInner.IsLoaded());
  overlay->Release();
  inner->ClearSlots();
  outer->ClearSlots();
  inner->Release();
  outer->Release();
  EXPECT_EQ(fResOverlayRegistry::Count(), 0u);
}

TEST_F(OverlayTest, PartQueriesCombineTheSlots) {
  fResSymbolSourceSet* set = fResCreateSymbolSourceSet(4);
  EXPECT_FALSE(set->ContainsPart("a"));
  EXPECT_TRUE(set->IsPartLoaded("a"));  // no slot contains it
  EXPECT_FALSE(set->LoadPart("a", fString(), -1.0f, 0));
  EXPECT_EQ(set->GetMemoryUse("a", nullptr, nullptr), 0);
  set->Release();
}
