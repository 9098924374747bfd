// Debugger output and presence over stderr and /proc/self/status.
#include "platform/os/osDebug.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace os {
namespace {
std::atomic<DebugOutputSink> g_sink{nullptr};
}

void OutputDebugString(const char* text) {
  if (!text) return;
  if (DebugOutputSink sink = g_sink.load()) {
    sink(text);
    return;
  }
  fputs(text, stderr);
  fflush(stderr);
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) { return g_sink.exchange(sink); }

bool DebugOutputIsStderr() { return g_sink.load() == nullptr; }

bool IsDebuggerPresent() {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return false;
  char line[256];
  bool traced = false;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "TracerPid:", 10) == 0) {
      traced = atoi(line + 10) != 0;
      break;
    }
  }
  fclose(f);
  return traced;
}

void DebugBreak() {
  if (IsDebuggerPresent()) {
    raise(SIGTRAP);
    return;
  }
  fflush(nullptr);
  abort();
}

}  // namespace os
