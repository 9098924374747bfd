// Model-data listeners: told in list order, once each, until removed.
#include "res/frmodel/frModelDataListener.h"

#include <gtest/gtest.h>

#include <string>

namespace {
struct Named : frModelDataListener {
  Named(std::string* log_, char name_) : log(log_), name(name_) {}
  void OnHierarchyReleased(frAnimHierarchyData* h) override { *log += h ? name : '?'; }
  std::string* log;
  char name;
};
}  // namespace

TEST(frModelDataListener, ListenersHearInTheOrderTheyWereAddedUntilRemoved) {
  std::string log;
  Named a(&log, 'a'), b(&log, 'b'), c(&log, 'c');
  auto* h = reinterpret_cast<frAnimHierarchyData*>(&log);  // never read by the listeners
  AddModelDataListener(&a);
  AddModelDataListener(&b);
  AddModelDataListener(&c);
  AddModelDataListener(&a);  // already in: stays first
  frModelNotifyHierarchyReleased(h);
  EXPECT_EQ(log, "abc");
  RemoveModelDataListener(&b);
  RemoveModelDataListener(&b);
  frModelNotifyHierarchyReleased(h);
  EXPECT_EQ(log, "abcac");
  RemoveModelDataListener(&a);
  AddModelDataListener(&a);  // back at the tail
  frModelNotifyHierarchyReleased(h);
  EXPECT_EQ(log, "abcacca");
  RemoveModelDataListener(&a);
  RemoveModelDataListener(&c);
  frModelNotifyHierarchyReleased(h);
  EXPECT_EQ(log, "abcacca");
}
