#include "Code/Game/ControlMapFiles.h"

#include "Code/Game/SettingsFile.h"
#include "core/finput/ControlMap.h"

namespace {

class SettingsControlMapStore final : public ControlMapStore {
 public:
  bool Read(const fString& fileName, void (*onPair)(void* context, const fString& key, const fString& value),
            void* context) override {
    SettingsTextReader reader(fileName);
    if (!SettingsFile::FileExists(reader)) return false;
    fString key, value;
    // A line without a key-value separator ends the reading, as it does for every settings file.
    while (SettingsFile::Parse(reader, key, value) == SettingsFile::kParseEntry) onPair(context, key, value);
    return true;
  }

  bool Write(const fString& fileName, const fString* keys, const fString* values, uint32_t count) override {
    SettingsTextWriter writer(fileName);
    if (!SettingsFile::FileExists(writer)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      if (SettingsFile::Write(writer, keys[i], values[i]) != SettingsFile::kWriteDone) {
        writer.Abandon();
        return false;
      }
    }
    return writer.Commit();
  }
};

SettingsControlMapStore s_store;

}  // namespace

ControlMapStore* GetSettingsControlMapStore() { return &s_store; }

void RegisterControlMapFiles() { SetControlMapStore(&s_store); }
