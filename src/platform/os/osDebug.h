// Debugger services: the debugger output (stderr here, or a sink a test
// installs), whether a debugger is attached (a tracer in /proc/self/status),
// and a break into it.
#pragma once

namespace os {

using DebugOutputSink = void (*)(const char* text);

// Writes the text as it is (no line feed is added).
void OutputDebugString(const char* text);
// Null restores stderr. Returns the previous sink.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);
// True while output goes to stderr.
bool DebugOutputIsStderr();

bool IsDebuggerPresent();
// Traps into the attached debugger; without one the process aborts.
void DebugBreak();

}  // namespace os
