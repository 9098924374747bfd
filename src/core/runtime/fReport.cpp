// ReportMessage, the default channel with its message-box listener, channels,
// listeners and TempFormat. The report lock is recursive so that a listener
// may attach, detach or report; the re-entrancy flag turns a nested report
// into debugger output instead of a second box.
#include "core/runtime/fReport.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "core/runtime/fMemory.h"
#include "platform/os/osDebug.h"
#include "platform/window/wMessageBox.h"

namespace {

std::recursive_mutex g_reportLock;
std::atomic<bool> g_closed{false};
bool g_handling = false;  // read and written only by the lock holder
char g_text[kReportTextSize];
__thread uint32_t g_reportsMade = 0;

// Never full screen, and the box without a screen (a test responder, else
// stderr): a program with a window installs the window's display at start-up,
// so one that only reports (a tool, luarun) loads no window library.
constexpr ReportDisplay kDefaultDisplay = {nullptr, &wnd::MessageBoxOffScreen};
ReportDisplay g_display = kDefaultDisplay;

class MessageBoxListener final : public ReportListener {
 public:
  void OnReport(ReportRecord& record) override { ReportMessageBox(record); }
};

alignas(ReportChannel) unsigned char g_defaultChannelStorage[sizeof(ReportChannel)];
alignas(MessageBoxListener) unsigned char g_boxListenerStorage[sizeof(MessageBoxListener)];
ReportChannel* g_defaultChannel = nullptr;

// Made on the first report and never destroyed, so reports made by exit-time
// destructors still find them.
ReportChannel* DefaultChannel() {
  if (!g_defaultChannel) {
    g_defaultChannel = new (g_defaultChannelStorage) ReportChannel("Default", kReportContinue);
    ReportListenerAttach(new (g_boxListenerStorage) MessageBoxListener(), g_defaultChannel);
  }
  return g_defaultChannel;
}

const char* Safe(const char* s) { return s ? s : ""; }

// A fatal error must never vanish: its text reaches stderr, then the process ends.
[[noreturn]] void EndAfterFatal(const char* text, bool alreadyOnStderr, int32_t result) {
  if (!alreadyOnStderr) {
    fputs(text, stderr);
    fputc('\n', stderr);
  }
  fflush(nullptr);
  if ((result == kReportStop || result == kReportBreak) && os::IsDebuggerPresent()) os::DebugBreak();
  std::_Exit(kReportFatalExitCode);
}

int32_t ReportToDebugOutput(int32_t kind, const char* message, const char* module, const char* file,
                            int32_t line, const char* function) {
  char text[kReportTextSize];
  FormatReport(text, sizeof text, kind, message, module, file, line, function);
  DebugOutput(text);
  if (ReportKindIsFatal(kind)) EndAfterFatal(text, os::DebugOutputIsStderr(), kReportContinue);
  return kReportContinue;
}

}  // namespace

void FormatReport(char* buffer, size_t size, int32_t kind, const char* message, const char* module,
                  const char* file, int32_t line, const char* function) {
  if (!buffer || size == 0) return;
  module = Safe(module);
  message = Safe(message);
  file = Safe(file);
  function = Safe(function);
  switch (kind) {
    case kReportAssert:
      snprintf(buffer, size, "[%s] Assert failure at %s, Line %d.   Expression: '%s'.", module, file,
               int(line), message);
      break;
    case kReportFatalAssert:
      snprintf(buffer, size,
               "[%s] Fatal Assert failure at %s, Line %d.   Expression: '%s'.  The application will "
               "now terminate.",
               module, file, int(line), message);
      break;
    case kReportVerifyReturn:
      snprintf(buffer, size, "[%s] Verify return: %s : %s.  Possible profile only crash introduced?",
               module, function, message);
      break;
    case kReportError:
    case kReportErrorAlt:
      snprintf(buffer, size, "[%s] Error: %s : %s", module, function, message);
      break;
    case kReportFatalError:
    case kReportFatalErrorAlt:
      snprintf(buffer, size, "[%s] Fatal Error: %s.  The application will now terminate.", module,
               message);
      break;
    case kReportTrace:
      snprintf(buffer, size, "[%s] Trace: %s, Line %d", module, file, int(line));
      break;
    case kReportPlain:
      snprintf(buffer, size, "[%s] %s", module, message);
      break;
    case kReportDebugMetrics:
      snprintf(buffer, size, "ReportDebugMetrics: Not Enabled for this build.");
      break;
    default:
      buffer[0] = 0;
      break;
  }
  buffer[size - 1] = 0;
}

uint32_t ReportCount() { return g_reportsMade; }

void DebugOutput(const char* text) {
  os::OutputDebugString(Safe(text));
  os::OutputDebugString("\n");
}

char* TempFormat(const char* format, ...) {
  char* buffer = GetThreadRecord()->formatBuffer;
  constexpr size_t size = sizeof(fThreadRecord::formatBuffer);
  static_assert(size == kReportTextSize, "TempFormat texts share the report size");
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, size, Safe(format), args);
  va_end(args);
  buffer[size - 1] = 0;
  return buffer;
}

int32_t ReportMessage(int32_t kind, ReportChannel* channel, const char* message, const char* module,
                      int32_t extra, const char* file, int32_t line, const char* function) {
  ++g_reportsMade;
  g_reportLock.lock();
  if (g_closed || g_handling) {
    g_reportLock.unlock();
    return ReportToDebugOutput(kind, message, module, file, line, function);
  }
  g_handling = true;
  ReportChannel* target = channel ? channel : DefaultChannel();
  FormatReport(g_text, sizeof g_text, kind, message, module, file, line, function);

  ReportRecord record{target, kind, g_text, module, file, line, extra, kReportUndecided, {nullptr, 0, 0}};
  for (ReportLink* link = target->m_first; link;) {
    ReportLink* next = link->nextOnChannel;  // a listener may detach itself
    link->listener->OnReport(record);
    link = next;
  }
  int32_t result = record.result != kReportUndecided ? record.result : target->m_level;
  g_handling = false;
  if (ReportKindIsFatal(kind)) {
    FormatReport(g_text, sizeof g_text, kind, message, module, file, line, function);
    EndAfterFatal(g_text, false, result);
  }
  g_reportLock.unlock();
  return result;
}

void ReportMessageBox(ReportRecord& record) {
  if (record.result != kReportUndecided) return;
  const bool fullScreen = g_display.isFullScreen && g_display.isFullScreen();
  const char* caption;
  uint32_t type;
  char text[kReportTextSize];
  snprintf(text, sizeof text, "%s", Safe(record.text));
  switch (record.kind) {
    case kReportFatalAssert:
    case kReportFatalError:
    case kReportFatalErrorAlt:
      caption = "Fatal Error";
      type = wnd::MB_OKCANCEL | wnd::MB_ICONERROR;
      break;
    case kReportVerifyReturn:
    case kReportAssert:
    case kReportError:
    case kReportErrorAlt:
      caption = record.kind == kReportVerifyReturn ? "**VERIFY RETURN**" : "Runtime Error";
      type = wnd::MB_ABORTRETRYIGNORE | wnd::MB_ICONWARNING |
             (os::IsDebuggerPresent() ? wnd::MB_DEFBUTTON1 : wnd::MB_DEFBUTTON3);
      break;
    case kReportDebugMetrics:
      caption = "ReportDebugMetrics";
      type = wnd::MB_OK | wnd::MB_ICONINFORMATION;
      break;
    case kReportTrace:
    case kReportPlain:
      // The log: what the program recovers from is told here, never in a box.
      DebugOutput(record.text);
      return;
    default:
      return;
  }
  if (fullScreen) {
    record.result = kReportIgnored;
    return;
  }
  if (record.kind == kReportAssert || record.kind == kReportFatalAssert) {
    if (char* at = strstr(text, " Expression: '")) *at = '\n';
  }
  switch (g_display.messageBox(caption, text, type)) {
    case wnd::IDOK:
    case wnd::IDRETRY: record.result = kReportContinue; break;
    case wnd::IDIGNORE: record.result = kReportIgnored; break;
    case wnd::IDCANCEL:
    case wnd::IDABORT: record.result = kReportStop; break;
    default: break;
  }
}

void ReportSetDisplay(const ReportDisplay& display) {
  std::lock_guard<std::recursive_mutex> hold(g_reportLock);
  g_display.isFullScreen = display.isFullScreen ? display.isFullScreen : kDefaultDisplay.isFullScreen;
  g_display.messageBox = display.messageBox ? display.messageBox : kDefaultDisplay.messageBox;
}

ReportDisplay ReportGetDisplay() {
  std::lock_guard<std::recursive_mutex> hold(g_reportLock);
  return g_display;
}

void ReportClose() {
  // A thread stuck in a report (a box nobody answers) must not hold up the exit.
  const bool locked = g_reportLock.try_lock();
  g_closed = true;
  if (locked) g_reportLock.unlock();
}

bool ReportIsAvailable() { return !g_closed; }

void ReportDebugBreak() { os::DebugBreak(); }

// ---- channels and listeners ----

ReportChannel::ReportChannel(const char* name, int32_t level) : m_level(level) {
  name = Safe(name);
  const size_t length = strlen(name);
  snprintf(m_name, sizeof m_name, "%s", name);
  if (length >= kNameSize)
    ReportMessage(kReportAssert, nullptr, "channel name longer than 31 characters", "fReport", 0,
                  __FILE__, __LINE__, __func__);
}

ReportChannel::~ReportChannel() { RemoveAllListeners(); }

void ReportChannel::RemoveAllListeners() {
  std::lock_guard<std::recursive_mutex> hold(g_reportLock);
  while (m_first) ReportListenerDetach(m_first->listener, this);
}

ReportListener::ReportListener() {
  for (int i = 0; i < kLinkCount; ++i) {
    m_links[i] = ReportLink{this, nullptr, nullptr, nullptr, m_free};
    m_free = &m_links[i];
  }
}

ReportListener::ReportListener(ReportChannel* channel) : ReportListener() {
  ReportListenerAttach(this, channel);
}

ReportListener::~ReportListener() {
  std::lock_guard<std::recursive_mutex> hold(g_reportLock);
  while (m_channels) ReportListenerDetach(this, m_channels->channel);
}

int32_t ReportListenerAttach(ReportListener* listener, ReportChannel* channel) {
  if (!channel) return -3;
  if (!listener) return -1;
  std::lock_guard<std::recursive_mutex> hold(g_reportLock);
  for (ReportLink* link = listener->m_channels; link; link = link->nextOnListener)
    if (link->channel == channel) return -1;
  ReportLink* link = listener->m_free;
  if (!link) return -1;
  listener->m_free = link->nextOnListener;
  link->channel = channel;
  link->nextOnListener = listener->m_channels;
  listener->m_channels = link;
  link->nextOnChannel = nullptr;
  link->prevOnChannel = channel->m_last;
  if (channel->m_last)
    channel->m_last->nextOnChannel = link;
  else
    channel->m_first = link;
  channel->m_last = link;
  return 0;
}

int32_t ReportListenerDetach(ReportListener* listener, ReportChannel* channel) {
  if (!listener || !channel) return -3;
  std::lock_guard<std::recursive_mutex> hold(g_reportLock);
  ReportLink** at = &listener->m_channels;
  while (*at && (*at)->channel != channel) at = &(*at)->nextOnListener;
  ReportLink* link = *at;
  if (!link) return -3;
  *at = link->nextOnListener;
  if (link->prevOnChannel)
    link->prevOnChannel->nextOnChannel = link->nextOnChannel;
  else
    channel->m_first = link->nextOnChannel;
  if (link->nextOnChannel)
    link->nextOnChannel->prevOnChannel = link->prevOnChannel;
  else
    channel->m_last = link->prevOnChannel;
  link->channel = nullptr;
  link->prevOnChannel = link->nextOnChannel = nullptr;
  link->nextOnListener = listener->m_free;
  listener->m_free = link;
  return 0;
}

void ReportNeedsPorting(bool*, int32_t, const char*, const char*) {}
