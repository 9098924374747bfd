// A fresh temporary working directory for the life of the object, optionally
// holding a config.xml; the previous directory comes back on destruction.
#pragma once
#include <string>

class ScopedWorkDir {
 public:
  explicit ScopedWorkDir(const char* configXml = nullptr);
  ~ScopedWorkDir();
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

  void WriteConfig(const std::string& text) const;
  const std::string& Path() const { return m_dir; }

 private:
  std::string m_dir;
  std::string m_previous;
};
