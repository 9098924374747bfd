// Settings files: small "key: value" text files of the start-up directory
// (options.txt and the control maps' .cfg files), kept in memory as entries
// sorted by key without regard to case. A file is written back only when a
// value changed, and a save never leaves a mixed file: the writer fills a
// temporary file next to the old one and puts it in place in one step.
#pragma once
#include <cstdint>

#include "core/runtime/fString.h"

class fFile;

// The start-up directory followed by a backslash and the name. The directory
// already ends in a separator; the doubled one is harmless to the file layer.
fString MakeSettingsPath(const fString& name);

// Both streams own a kit file object of the named file of the start-up
// directory and close and free it in their destructor. Before the start-up
// directory is recorded they open nothing.
class SettingsTextReader {
 public:
  explicit SettingsTextReader(const fString& name);
  ~SettingsTextReader();
  SettingsTextReader(const SettingsTextReader&) = delete;
  SettingsTextReader& operator=(const SettingsTextReader&) = delete;

  bool IsGood() const;
  // One byte; false at the end of the file or on a failed read.
  bool ReadByte(uint8_t* byte);

 private:
  fFile* m_file = nullptr;
};

// Writes into "<name>.new" and, when every write and the flush succeeded,
// moves it over the named file as it closes. A failed write leaves the old
// file as it was and removes the temporary one.
class SettingsTextWriter {
 public:
  explicit SettingsTextWriter(const fString& name);
  ~SettingsTextWriter();
  SettingsTextWriter(const SettingsTextWriter&) = delete;
  SettingsTextWriter& operator=(const SettingsTextWriter&) = delete;

  bool IsGood() const;
  bool WriteBytes(const void* bytes, uint32_t count);
  // Flushes, closes and puts the file in place; true when the new content
  // replaced the old. Later calls answer the first result.
  bool Commit();
  // Closes without putting anything in place: the old file stays.
  void Abandon();

  // Tests only: the next Commit fails as a full disk would, after writing.
  static void FailNextCommit();

 private:
  fFile* m_file = nullptr;
  fString m_path;
  fString m_temporaryPath;
  bool m_committed = false;
  bool m_result = false;
};

struct SettingsEntry {
  fString key;
  fString value;
};

class SettingsFile {
 public:
  enum ParseResult : int32_t { kParseEntry = 0, kParseEnd = 1, kParseNotEntry = 2 };
  enum WriteResult : int32_t { kWriteDone = 0, kWriteError = 1, kWriteEmptyKey = 2 };

  // Loads the named file of the start-up directory (empty when it does not
  // exist); null only when memory runs out.
  static SettingsFile* Open(const fString& name);
  virtual ~SettingsFile();
  // Kit heap memory; a failed allocation gives a null new-expression.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* memory) noexcept;

  // True with the value when the key is present with a non-empty value.
  virtual bool Get(const fString& key, fString& value) const;
  // Finds or inserts the key; marks the file changed when the value differs.
  virtual void Set(const fString& key, const fString& value);
  // Writes every entry when something changed; otherwise does nothing.
  virtual void Save();

  bool GetInt(const fString& key, int32_t* value) const;
  bool GetUnsigned(const fString& key, uint32_t* value) const;
  bool GetFloat(const fString& key, float* value) const;
  void SetInt(const fString& key, int32_t value);

  static bool FileExists(const SettingsTextReader& reader) { return reader.IsGood(); }
  static bool FileExists(const SettingsTextWriter& writer) { return writer.IsGood(); }
  static int32_t Parse(SettingsTextReader& reader, fString& key, fString& value);
  static int32_t Write(SettingsTextWriter& writer, const fString& key, const fString& value);

  int32_t Count() const { return m_count; }
  const SettingsEntry& Entry(int32_t i) const { return m_entries[i]; }
  bool IsChanged() const { return m_changed; }
  const fString& Name() const { return m_name; }

 private:
  SettingsFile() = default;
  // The index of a match, or where the key would be inserted.
  int32_t Find(const fString& key, bool* found) const;
  bool Grow(uint32_t slots);
  void Sort(int32_t low, int32_t high, uint32_t& pivots);

  SettingsEntry* m_entries = nullptr;
  uint32_t m_slots = 0;
  int32_t m_count = 0;
  fString m_name;
  bool m_changed = false;
};
