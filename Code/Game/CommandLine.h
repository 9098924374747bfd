// The command line given to the program, kept as a 16-bit string and asked for
// "--name" options: a switch stands alone, a value follows after a blank or
// ':' (a quoted value runs to the closing quote). Only scripts ask it.
#pragma once
#include <cstdint>

#include "core/runtime/fWString.h"

class CommandLine {
 public:
  explicit CommandLine(const char* text);
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  bool HasSwitch(const fWString& name) const;
  fWString GetValue(const fWString& name, const fWString& defaultValue) const;
  int32_t GetInt(const fWString& name, int32_t defaultValue) const;
  const fWString& Text() const { return m_text; }

 private:
  fWString m_text;
};

CommandLine* GetCommandLine();

// The arguments after the program name joined by blanks, quoting those that
// hold a blank, as the program's command line text.
fString JoinCommandLine(int argc, const char* const* argv);
