// Report texts, the default message-box listener, channels and listeners,
// nested reports and the end of the program after a fatal report.
#include "core/runtime/fReport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/runtime/fWin32Utils.h"
#include "platform/os/osDebug.h"
#include "platform/window/wMessageBox.h"

namespace {

std::string g_debugText;
void CaptureDebug(const char* text) { g_debugText += text; }

struct DebugCapture {
  DebugCapture() {
    g_debugText.clear();
    previous = os::SetDebugOutputSink(&CaptureDebug);
  }
  ~DebugCapture() { os::SetDebugOutputSink(previous); }
  os::DebugOutputSink previous;
};

bool g_fullScreen = false;
bool IsFullScreen() { return g_fullScreen; }

// The kit window's box, as the game installs it, over a full-screen flag of the test's.
struct DisplayOverride {
  explicit DisplayOverride(bool fullScreen) {
    saved = ReportGetDisplay();
    g_fullScreen = fullScreen;
    ReportSetDisplay({&IsFullScreen, &AppMessageBox});
  }
  ~DisplayOverride() { ReportSetDisplay(saved); }
  ReportDisplay saved;
};

std::string Format(int kind, const char* message) {
  char buffer[kReportTextSize];
  FormatReport(buffer, sizeof buffer, kind, message, "fKernel", "src\\core\\fKernel.cpp", 42, "fKernel::Run");
  return buffer;
}

TEST(ReportText, EveryKindFormatsExactly) {
  struct Case {
    int kind;
    const char* text;
  } cases[] = {
      {0, "[fKernel] Assert failure at src\\core\\fKernel.cpp, Line 42.   Expression: 'x != 0'."},
      {1, "[fKernel] Fatal Assert failure at src\\core\\fKernel.cpp, Line 42.   Expression: 'x != 0'.  "
          "The application will now terminate."},
      {2, "[fKernel] Verify return: fKernel::Run : x != 0.  Possible profile only crash introduced?"},
      {3, "[fKernel] Error: fKernel::Run : x != 0"},
      {4, "[fKernel] Fatal Error: x != 0.  The application will now terminate."},
      {5, "[fKernel] Error: fKernel::Run : x != 0"},
      {6, "[fKernel] Fatal Error: x != 0.  The application will now terminate."},
      {7, "[fKernel] Trace: src\\core\\fKernel.cpp, Line 42"},
      {8, "[fKernel] x != 0"},
      {9, "ReportDebugMetrics: Not Enabled for this build."},
      {10, ""},
      {-1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.kind, "x != 0"), c.text) << "kind " << c.kind;
}

TEST(ReportText, LongTextsAreCutAt16383Characters) {
  std::string huge(20000, 'm');
  std::string text = Format(8, huge.c_str());
  EXPECT_EQ(text.size(), 16383u);
  EXPECT_EQ(text.substr(0, 10), "[fKernel] ");

  char small[8];
  FormatReport(small, sizeof small, 8, "abcdef", "m", "", 0, "");
  EXPECT_STREQ(small, "[m] abc");

  const char* formatted = TempFormat("%s%d", huge.c_str(), 7);
  EXPECT_EQ(strlen(formatted), 16383u);
  EXPECT_STREQ(TempFormat("%d-%s", 12, "ab"), "12-ab");
}

TEST(ReportDefaultChannel, ButtonsGiveTheirResults) {
  DisplayOverride windowed(false);
  wnd::MessageBoxScript script{wnd::IDRETRY, wnd::IDABORT, wnd::IDIGNORE, wnd::IDOK, wnd::IDCANCEL, 99};
  EXPECT_EQ(ReportMessage(kReportAssert, nullptr, "a > b", "fTest", 0, "t.cpp", 7, "F"), kReportContinue);
  EXPECT_EQ(ReportMessage(kReportError, nullptr, "bad", "fTest", 0, "t.cpp", 8, "F"), kReportStop);
  EXPECT_EQ(ReportMessage(kReportVerifyReturn, nullptr, "v", "fTest", 0, "t.cpp", 9, "F"), kReportIgnored);
  EXPECT_EQ(ReportMessage(kReportDebugMetrics, nullptr, "", "fTest", 0, "t.cpp", 10, "F"), kReportContinue);
  EXPECT_EQ(ReportMessage(kReportErrorAlt, nullptr, "c", "fTest", 0, "t.cpp", 11, "F"), kReportStop);
  // An answer the listener does not know leaves the channel's level.
  EXPECT_EQ(ReportMessage(kReportError, nullptr, "d", "fTest", 0, "t.cpp", 12, "F"), kReportContinue);

  const auto& shown = script.Shown();
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[0].caption, "Runtime Error");
  EXPECT_EQ(shown[0].type, 562u | wnd::MB_SETFOREGROUND);  // no debugger: Ignore is the default button
  EXPECT_EQ(shown[0].text, "[fTest] Assert failure at t.cpp, Line 7.  \nExpression: 'a > b'.");
  EXPECT_EQ(shown[1].caption, "Runtime Error");
  EXPECT_EQ(shown[1].text, "[fTest] Error: F : bad");
  EXPECT_EQ(shown[2].caption, "**VERIFY RETURN**");
  EXPECT_EQ(shown[2].type, 562u | wnd::MB_SETFOREGROUND);
  EXPECT_EQ(shown[3].caption, "ReportDebugMetrics");
  EXPECT_EQ(shown[3].type, 64u | wnd::MB_SETFOREGROUND);
  EXPECT_EQ(shown[3].text, "ReportDebugMetrics: Not Enabled for this build.");
}

// Without a window's display a report's box has no screen: the responder
// answers, else the default button on stderr.
TEST(ReportDefaultChannel, WithoutAWindowsDisplayTheBoxAnswersOffScreen) {
  const ReportDisplay saved = ReportGetDisplay();
  ReportSetDisplay({nullptr, nullptr});
  {
    wnd::MessageBoxScript script{wnd::IDABORT};
    EXPECT_EQ(ReportMessage(kReportError, nullptr, "bad", "fTest", 0, "t.cpp", 8, "F"), kReportStop);
    ASSERT_EQ(script.Shown().size(), 1u);
    EXPECT_EQ(script.Shown()[0].caption, "Runtime Error");
    EXPECT_EQ(script.Shown()[0].type, 562u);  // no window to bring to the foreground
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReportMessage(kReportError, nullptr, "worse", "fTest", 0, "t.cpp", 9, "F"), kReportIgnored);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Runtime Error\n[fTest] Error: F : worse\n[Ignore]\n");
  ReportSetDisplay(saved);
}

TEST(ReportDefaultChannel, FullScreenShowsNothingAndAnswersIgnored) {
  DisplayOverride fullScreen(true);
  wnd::MessageBoxScript script{wnd::IDABORT};
  for (int kind : {kReportAssert, kReportVerifyReturn, kReportError, kReportErrorAlt, kReportDebugMetrics})
    EXPECT_EQ(ReportMessage(kind, nullptr, "m", "fTest", 0, "t.cpp", 1, "F"), kReportIgnored) << kind;
  EXPECT_TRUE(script.Shown().empty());
}

// What the program recovers from is reported plain: the log has it, no box stops the game.
TEST(ReportDefaultChannel, TracesAndPlainMessagesGoToTheLogWithoutABox) {
  DisplayOverride windowed(false);
  wnd::MessageBoxScript script{wnd::IDABORT};
  DebugCapture log;
  EXPECT_EQ(ReportMessage(kReportTrace, nullptr, "ignored", "fTest", 0, "t.cpp", 3, "F"), kReportContinue);
  EXPECT_EQ(ReportMessage(kReportPlain, nullptr, "hello", "fTest", 0, "t.cpp", 4, "F"), kReportContinue);
  EXPECT_TRUE(script.Shown().empty());
  EXPECT_EQ(g_debugText, "[fTest] Trace: t.cpp, Line 3\n[fTest] hello\n");
}

TEST(ReportDefaultChannel, HeadlessBoxAnswersWithItsDefaultButton) {
  EXPECT_EQ(wnd::MessageBoxDefaultAnswer(562), wnd::IDIGNORE);
  EXPECT_EQ(wnd::MessageBoxDefaultAnswer(50), wnd::IDABORT);
  EXPECT_EQ(wnd::MessageBoxDefaultAnswer(17), wnd::IDOK);
  EXPECT_EQ(wnd::MessageBoxDefaultAnswer(64), wnd::IDOK);
}

struct RecordingListener : ReportListener {
  using ReportListener::ReportListener;
  void OnReport(ReportRecord& record) override {
    texts.push_back(record.text);
    kinds.push_back(record.kind);
    lines.push_back(record.line);
    if (nested) nestedResult = ReportMessage(kReportError, record.channel, "inner", "fInner", 0, "n.cpp", 5, "G");
    if (answer) record.result = answer;
  }
  std::vector<std::string> texts;
  std::vector<int> kinds, lines;
  bool nested = false;
  int32_t nestedResult = 0;
  int32_t answer = 0;
};

TEST(ReportChannels, ListenersReceiveRecordsAndLevelIsTheDefaultResult) {
  ReportChannel channel("Tools", 2);
  EXPECT_STREQ(channel.GetName(), "Tools");
  EXPECT_EQ(ReportMessage(kReportError, &channel, "m", "fTest", 0, "t.cpp", 1, "F"), 2);

  RecordingListener first(&channel), second(&channel);
  second.answer = kReportIgnored;
  EXPECT_EQ(ReportMessage(kReportTrace, &channel, "m", "fTest", 0, "t.cpp", 77, "F"), kReportIgnored);
  ASSERT_EQ(first.texts.size(), 1u);
  EXPECT_EQ(first.texts[0], "[fTest] Trace: t.cpp, Line 77");
  EXPECT_EQ(first.lines[0], 77);
  EXPECT_EQ(second.texts.size(), 1u);
}

TEST(ReportChannels, AttachAndDetachCodes) {
  ReportChannel a("A", 3);
  RecordingListener listener;
  EXPECT_EQ(ReportListenerAttach(&listener, nullptr), -3);
  EXPECT_EQ(ReportListenerAttach(&listener, &a), 0);
  EXPECT_EQ(ReportListenerAttach(&listener, &a), -1);
  EXPECT_EQ(ReportListenerDetach(&listener, &a), 0);
  EXPECT_EQ(ReportListenerDetach(&listener, &a), -3);

  // Eight link records: the ninth channel is refused.
  std::vector<std::unique_ptr<ReportChannel>> channels;
  for (int i = 0; i < ReportListener::kLinkCount + 1; ++i)
    channels.push_back(std::make_unique<ReportChannel>("C", 3));
  for (int i = 0; i < ReportListener::kLinkCount; ++i) EXPECT_EQ(ReportListenerAttach(&listener, channels[i].get()), 0);
  EXPECT_EQ(ReportListenerAttach(&listener, channels.back().get()), -1);
  EXPECT_EQ(ReportListenerDetach(&listener, channels[3].get()), 0);
  EXPECT_EQ(ReportListenerAttach(&listener, channels.back().get()), 0);

  channels[0]->RemoveAllListeners();
  ReportMessage(kReportPlain, channels[0].get(), "m", "fTest", 0, "t.cpp", 1, "F");
  EXPECT_TRUE(listener.texts.empty());
}

TEST(ReportChannels, DestroyedListenerLeavesItsChannels) {
  ReportChannel channel("Gone", 3);
  {
    RecordingListener listener(&channel);
    listener.answer = kReportIgnored;
    EXPECT_EQ(ReportMessage(kReportPlain, &channel, "m", "fTest", 0, "t.cpp", 1, "F"), kReportIgnored);
  }
  EXPECT_EQ(ReportMessage(kReportPlain, &channel, "m", "fTest", 0, "t.cpp", 1, "F"), kReportContinue);
}

TEST(ReportChannels, LongChannelNameIsCutAndReported) {
  DisplayOverride windowed(false);
  wnd::MessageBoxScript script{};
  ReportChannel channel("ThisChannelNameIsMuchLongerThanThirtyOne", 3);
  EXPECT_STREQ(channel.GetName(), "ThisChannelNameIsMuchLongerThan");
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_NE(script.Shown()[0].text.find("channel name longer than 31 characters"), std::string::npos);
}

TEST(ReportNesting, ReportFromAListenerGoesToDebugOutput) {
  DebugCapture capture;
  ReportChannel channel("Nest", 2);
  RecordingListener listener(&channel);
  listener.nested = true;
  EXPECT_EQ(ReportMessage(kReportPlain, &channel, "outer", "fTest", 0, "t.cpp", 1, "F"), 2);
  EXPECT_EQ(listener.nestedResult, kReportContinue);
  EXPECT_EQ(listener.texts.size(), 1u);  // the inner report reached no listener
  EXPECT_EQ(g_debugText, "[fInner] Error: G : inner\n");
}

TEST(ReportMacros, AssertWithDefaultAnswerContinues) {
  DisplayOverride windowed(false);
  wnd::MessageBoxScript script{};  // the default button: Ignore
  int hits = 0;
  fASSERT("fTest", ++hits == 0);
  fASSERT("fTest", hits == 1);
  EXPECT_EQ(hits, 1);
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_NE(script.Shown()[0].text.find("Expression: '++hits == 0'"), std::string::npos);
}

TEST(ReportMacros, ErrorVerifyAndMessageTexts) {
  DisplayOverride windowed(false);
  wnd::MessageBoxScript script{};
  fERROR("fFile", "cannot open %s (%d)", "x.txt", 2);
  int calls = 0;
  fVERIFY("fRes", ++calls == 2, "bind failed");
  EXPECT_EQ(calls, 1);
  fMESSAGE("fKernel", "%d workers", 4);  // plain messages show no box
  ASSERT_EQ(script.Shown().size(), 2u);
  EXPECT_EQ(script.Shown()[0].text, "[fFile] Error: TestBody : cannot open x.txt (2)");
  EXPECT_EQ(script.Shown()[1].caption, "**VERIFY RETURN**");
  EXPECT_EQ(script.Shown()[1].text, "[fRes] Verify return: TestBody : bind failed.  Possible profile only crash introduced?");
}

TEST(ReportMacrosDeathTest, AbortOnAnAssertEndsTheProgram) {
  EXPECT_DEATH(
      {
        DisplayOverride windowed(false);
        wnd::MessageBoxScript script{wnd::IDABORT};
        fASSERT("fTest", 1 == 2);
      },
      "");
}

bool NotFullScreen() { return false; }
int32_t PrintingBox(const char* caption, const char* text, uint32_t type) {
  fprintf(stderr, "box %s %u %s\n", caption, unsigned(type), text);
  return wnd::IDOK;
}

TEST(ReportFatalDeathTest, FatalReportWritesStderrAndExits) {
  EXPECT_EXIT(
      {
        DisplayOverride fullScreen(true);
        fFATAL_ERROR("fFile", "disk %s", "gone");
      },
      testing::ExitedWithCode(kReportFatalExitCode),
      "\\[fFile\\] Fatal Error: disk gone\\.  The application will now terminate\\.");
  EXPECT_EXIT(
      {
        ReportSetDisplay({&NotFullScreen, &PrintingBox});
        fASSERT_FATAL("fHeap", 1 + 1 == 3);
      },
      testing::ExitedWithCode(kReportFatalExitCode),
      "box Fatal Error 17 .*Line [0-9]+\\.  \n"
      "Expression: '1 \\+ 1 == 3'.*"
      "\\[fHeap\\] Fatal Assert failure at .*Expression: '1 \\+ 1 == 3'\\.  The application will now terminate\\.");
}

TEST(ReportFatalDeathTest, FatalReportInsideAListenerStillEnds) {
  EXPECT_EXIT(
      {
        os::SetDebugOutputSink(&CaptureDebug);  // debugger output goes nowhere visible
        ReportChannel channel("Nest", 3);
        struct Inner : ReportListener {
          using ReportListener::ReportListener;
          void OnReport(ReportRecord&) override {
            ReportMessage(kReportFatalErrorAlt, nullptr, "inner fatal", "fInner", 0, "", 0, "");
          }
        } listener(&channel);
        ReportMessage(kReportPlain, &channel, "outer", "fTest", 0, "t.cpp", 1, "F");
      },
      testing::ExitedWithCode(kReportFatalExitCode), "\\[fInner\\] Fatal Error: inner fatal\\.");
}

TEST(ReportFatalDeathTest, AfterCloseReportsGoToDebugOutput) {
  EXPECT_EXIT(
      {
        ReportClose();
        DebugCapture capture;
        wnd::MessageBoxScript script{wnd::IDABORT};
        int32_t result = ReportMessage(kReportError, nullptr, "late", "fExit", 0, "", 0, "atexit");
        bool ok = result == kReportContinue && script.Shown().empty() &&
                  g_debugText == "[fExit] Error: atexit : late\n" && !ReportIsAvailable();
        fprintf(stderr, ok ? "closed ok\n" : "closed wrong\n");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "closed ok");
}

}  // namespace
