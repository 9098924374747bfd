// The texts of the reports made while one of these lives, in order. Reports
// reach it as a windowed message box answered Ignore; the display there was
// before comes back when it goes.
#pragma once
#include <string>
#include <vector>

#include "core/runtime/fReport.h"

class ReportTexts {
 public:
  ReportTexts() : m_saved(ReportGetDisplay()) {
    Sink() = &texts;
    ReportSetDisplay({[] { return false; }, [](const char*, const char* text, uint32_t) -> int32_t {
                        Sink()->push_back(text);
                        return 5;  // ignore
                      }});
  }
  ~ReportTexts() {
    ReportSetDisplay(m_saved);
    Sink() = nullptr;
  }
  ReportTexts(const ReportTexts&) = delete;
  ReportTexts& operator=(const ReportTexts&) = delete;

  std::vector<std::string> texts;

 private:
  static std::vector<std::string>*& Sink() {
    static std::vector<std::string>* sink = nullptr;
    return sink;
  }
  ReportDisplay m_saved;
};
