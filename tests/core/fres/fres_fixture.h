// Test symbol sources for the resource system's tests: a source whose
// records are defined, published and hidden by the test, a small ordered set
// of sources, and an observer that logs what it is told.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/fres/fResHandle.h"
#include "core/fres/fResSymbolSource.h"

// Answers like a loaded overlay: by extension and name hash, not by text.
// Records live as long as the source, so hidden records never dangle.
class TestSymbolSource : public fResSymbolSource {
 public:
  ~TestSymbolSource() override;
  fResSymbolRecord* Find(const char* name, const char* extension, uint32_t hash) override;
  void VisitOverlays(fResVisitor*) override {}

  // A record for "name:extension" whose data word is `data`, visible to Find.
  fResSymbolRecord* Define(const char* name, const char* extension, uintptr_t data);
  void HideAll();
  // What a finished load or unload does: queue this source and its watchers.
  void Publish() {
    QueueRebind();
    NotifyWatchers();
  }

  int finds = 0;

 private:
  struct Entry {
    fResSymbolRecord* record;
    bool visible;
  };
  std::map<std::pair<std::string, uint32_t>, Entry> m_records;
};

// Searches its slots in order; a slot's watcher link sits in the slot
// source's watcher list.
class TestSourceSet : public fResSymbolSource {
 public:
  TestSourceSet();
  ~TestSourceSet() override;
  fResSymbolRecord* Find(const char* name, const char* extension, uint32_t hash) override;
  void VisitOverlays(fResVisitor*) override {}
  void SetSlot(int index, fResSymbolSource* source);

  static constexpr int kSlots = 4;
  fResSymbolSource* m_sources[kSlots] = {};
  fResLink m_links[kSlots];
};

class LoggingObserver : public fResObserver {
 public:
  LoggingObserver(int id, std::vector<int>* log) : m_id(id), m_log(log) {}
  void OnSubjectChanged() override { m_log->push_back(m_id); }

  int m_id;
  std::vector<int>* m_log;
};
