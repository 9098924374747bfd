// Opening a web address with the user's browser: the opener (xdg-open) is
// started directly with the address as its one argument, never through a
// shell. Only http and https addresses are accepted, so no text can smuggle
// in a command or an opener option, nor open a local file.
#pragma once

namespace os {

enum class ShellOpenResult {
  Started,
  Refused,     // not an http/https address
  NotStarted,  // the opener could not be started
};

ShellOpenResult ShellOpen(const char* target);

// Tests put a recording program in place of xdg-open; null restores it.
void SetShellOpener(const char* program);

}  // namespace os
