// Opening an address or a file with the user's program for it: the opener
// (xdg-open) is started directly with the target as its one argument, never
// through a shell. Only http and https addresses and existing files are
// accepted, so no text can smuggle in a command or an opener option.
#pragma once

namespace os {

enum class ShellOpenResult {
  Started,
  Refused,     // not an http/https address nor an existing file
  NotStarted,  // the opener could not be started
};

ShellOpenResult ShellOpen(const char* target);

// Tests put a recording program in place of xdg-open; null restores it.
void SetShellOpener(const char* program);

}  // namespace os
