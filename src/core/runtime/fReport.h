// Report facility: every assert, error, trace and message of the kit goes
// through ReportMessage, which formats it by kind and hands the record to the
// listeners of a channel. One report is handled at a time under the report
// lock (message box included); a report made on the thread that is already
// handling one goes to the debugger output only. Fatal kinds (1, 4, 6) write
// their text to stderr and end the program.
#pragma once
#include <cstddef>
#include <cstdint>

enum ReportKind : int32_t {
  kReportAssert = 0,
  kReportFatalAssert = 1,
  kReportVerifyReturn = 2,
  kReportError = 3,
  kReportFatalError = 4,
  kReportErrorAlt = 5,       // formatted as kReportError
  kReportFatalErrorAlt = 6,  // formatted as kReportFatalError
  kReportTrace = 7,
  kReportPlain = 8,
  kReportDebugMetrics = 9,
};

// Result codes of ReportMessage. 1 and 2 make the caller break into the debugger.
enum : int32_t {
  kReportUndecided = 0,
  kReportStop = 1,
  kReportBreak = 2,
  kReportContinue = 3,
  kReportIgnored = 4,
};

constexpr size_t kReportTextSize = 16384;   // report texts are cut at 16,383 characters
constexpr int32_t kReportFatalExitCode = 3;  // process status after a fatal report

inline bool ReportKindIsFatal(int32_t kind) {
  return kind == kReportFatalAssert || kind == kReportFatalError || kind == kReportFatalErrorAlt;
}

class ReportChannel;
class ReportListener;

struct ReportTags {
  const char* const* tags;  // no listener of the program reads these
  int32_t count;
  int32_t retryCount;
};

struct ReportRecord {
  ReportChannel* channel;
  int32_t kind;
  char* text;  // formatted; listeners may read it until OnReport returns
  const char* module;
  const char* file;
  int32_t line;
  int32_t extra;
  int32_t result;  // 0 until a listener decides
  ReportTags tags;
};

// Ties one listener to one channel; sits on the channel's listener list and on
// the listener's channel list (or its free list).
struct ReportLink {
  ReportListener* listener;
  ReportChannel* channel;
  ReportLink* prevOnChannel;
  ReportLink* nextOnChannel;
  ReportLink* nextOnListener;
};

class ReportChannel {
 public:
  static constexpr size_t kNameSize = 32;  // at most 31 characters

  ReportChannel(const char* name, int32_t level);
  ~ReportChannel();  // detaches every listener
  ReportChannel(const ReportChannel&) = delete;
  ReportChannel& operator=(const ReportChannel&) = delete;

  void RemoveAllListeners();
  const char* GetName() const { return m_name; }
  int32_t GetLevel() const { return m_level; }

 private:
  friend int32_t ReportListenerAttach(ReportListener*, ReportChannel*);
  friend int32_t ReportListenerDetach(ReportListener*, ReportChannel*);
  friend int32_t ReportMessage(int32_t, ReportChannel*, const char*, const char*, int32_t, const char*,
                               int32_t, const char*);

  uint32_t m_reserved = 0;
  char m_name[kNameSize];
  int32_t m_level;
  ReportLink* m_first = nullptr;
  ReportLink* m_last = nullptr;
};

class ReportListener {
 public:
  static constexpr int kLinkCount = 8;  // channels one listener can be attached to

  ReportListener();
  explicit ReportListener(ReportChannel* channel);
  virtual ~ReportListener();  // detaches from every channel
  ReportListener(const ReportListener&) = delete;
  ReportListener& operator=(const ReportListener&) = delete;

  // Runs under the report lock on the reporting thread. Set record.result to
  // decide; a report made from here goes to the debugger output only.
  virtual void OnReport(ReportRecord& record) = 0;

 private:
  friend int32_t ReportListenerAttach(ReportListener*, ReportChannel*);
  friend int32_t ReportListenerDetach(ReportListener*, ReportChannel*);

  ReportLink m_links[kLinkCount];
  ReportLink* m_channels = nullptr;
  ReportLink* m_free = nullptr;
};

// 0; -1 when already attached to the channel or out of link records; -3 for a null channel.
int32_t ReportListenerAttach(ReportListener* listener, ReportChannel* channel);
// 0, or -3 when not attached.
int32_t ReportListenerDetach(ReportListener* listener, ReportChannel* channel);

// Channel null means the default channel "Default" (level 3, message-box listener).
int32_t ReportMessage(int32_t kind, ReportChannel* channel, const char* message, const char* module,
                      int32_t extra, const char* file, int32_t line, const char* function);

// How many reports the calling thread has made so far, of any kind and on any
// channel: code that hands work to other code learns whether that code said
// anything, so that one failure is not reported twice.
uint32_t ReportCount();

// The kind's text into buffer; always zero-terminated, cut at size - 1 characters.
void FormatReport(char* buffer, size_t size, int32_t kind, const char* message, const char* module,
                  const char* file, int32_t line, const char* function);

// The text and a line feed to the debugger output.
void DebugOutput(const char* text);

// printf into the calling thread's 16 KB buffer; valid until the thread's next TempFormat.
char* TempFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The default listener: a message box by kind, none in full screen. Boxes
// are for what ends or breaks the program; traces and plain messages go to
// the log (the debugger output), which is where failures the program
// recovers from belong (fMESSAGE), the player hearing of them in the game's words.
void ReportMessageBox(ReportRecord& record);

// How the message-box listener reaches the screen: by default never full
// screen and wnd::MessageBoxOffScreen (stderr, or a test's responder); the game
// installs the kit window's full-screen flag and AppMessageBox at start-up, and
// tests put their own in (a null member restores the default's).
struct ReportDisplay {
  bool (*isFullScreen)();
  int32_t (*messageBox)(const char* caption, const char* text, uint32_t type);
};
void ReportSetDisplay(const ReportDisplay& display);
ReportDisplay ReportGetDisplay();

// Exit-time teardown, run by the core release before the heaps go (after every
// exit-time destructor): later reports go to the debugger output only.
void ReportClose();
bool ReportIsAvailable();

// What a caller does with result 1 or 2: trap into an attached debugger, or,
// with none attached, end the program (the user chose to stop).
void ReportDebugBreak();

#define fREPORT_CHECK_BREAK_(result)                         \
  do {                                                       \
    int32_t fReportResult_ = (result);                       \
    if (fReportResult_ == kReportStop || fReportResult_ == kReportBreak) ReportDebugBreak(); \
  } while (0)

// Assert: reports the expression when it is false.
#define fASSERT(module, expr)                                                                  \
  do {                                                                                         \
    if (!(expr))                                                                               \
      fREPORT_CHECK_BREAK_(ReportMessage(kReportAssert, nullptr, #expr, module, 0, __FILE__,   \
                                         __LINE__, __func__));                                 \
  } while (0)

#define fASSERT_FATAL(module, expr)                                                                \
  do {                                                                                             \
    if (!(expr))                                                                                   \
      ReportMessage(kReportFatalAssert, nullptr, #expr, module, 0, __FILE__, __LINE__, __func__); \
  } while (0)

// Verify: the expression is always evaluated; reports the message when it is false.
#define fVERIFY(module, expr, message)                                                           \
  do {                                                                                           \
    if (!(expr))                                                                                 \
      fREPORT_CHECK_BREAK_(ReportMessage(kReportVerifyReturn, nullptr, message, module, 0,       \
                                         __FILE__, __LINE__, __func__));                         \
  } while (0)

// printf-style messages.
#define fERROR(module, ...)                                                                  \
  fREPORT_CHECK_BREAK_(ReportMessage(kReportError, nullptr, TempFormat(__VA_ARGS__), module, 0, \
                                     __FILE__, __LINE__, __func__))

#define fFATAL_ERROR(module, ...)                                                       \
  ReportMessage(kReportFatalError, nullptr, TempFormat(__VA_ARGS__), module, 0, __FILE__, \
                __LINE__, __func__)

#define fTRACE(module) \
  ReportMessage(kReportTrace, nullptr, "", module, 0, __FILE__, __LINE__, __func__)

#define fMESSAGE(module, ...)                                                            \
  ReportMessage(kReportPlain, nullptr, TempFormat(__VA_ARGS__), module, 0, __FILE__, __LINE__, \
                __func__)

// The hook that unfinished paths call with their "Needs Porting:" or "Needs
// Writing:" text; it reports nothing in this build, so those paths answer
// their neutral value and go on quietly.
void ReportNeedsPorting(bool* onceFlag, int32_t line, const char* file, const char* message);
