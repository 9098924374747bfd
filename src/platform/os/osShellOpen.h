// Opening a web address with the user's browser: the opener (xdg-open) is
// started directly with the address as its one argument, never through a
// shell. Only http and https addresses are accepted, so no text can smuggle
// in a command or an opener option, nor open a local file. At most one opener
// runs at a time (its process and the thread that waits for it), so a script
// that asks again and again cannot fill the machine with them.
#pragma once

namespace os {

enum class ShellOpenResult {
  Started,
  Refused,     // not an http/https address
  Busy,        // the opener started before is still running
  NotStarted,  // the opener could not be started
};

ShellOpenResult ShellOpen(const char* target);

// Returns once no opener started by ShellOpen runs any more.
void WaitForShellOpener();

// Tests put a recording program in place of xdg-open; null restores it.
void SetShellOpener(const char* program);

}  // namespace os
