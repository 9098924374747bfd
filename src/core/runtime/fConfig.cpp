// config.xml reading. Numbers are read the way a 32-bit strtoul reads them with
// base 0, so "0x400" is 1024, "010" is octal 8 and "4294967296" is 4294967295,
// then clamped to the accepted range.
#include "core/runtime/fConfig.h"

#include <cstring>

#include "core/files/fFile.h"
#include "core/files/fFileSystem.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fString.h"
#include "core/runtime/fWin32Utils.h"
#include "core/runtime/fXml.h"

namespace {

RenderThreadSwitch g_renderThread;

struct Orientation {
  int32_t code = 0;
  uint32_t width = 480;
  uint32_t height = 320;
};
Orientation g_orientation;

uint32_t ReadUnsigned(const XmlAttribute* a) { return StrToUInt32(a->Value().CStr(), nullptr, 0); }

bool ReadBool(const XmlAttribute* a) { return a->AsBool(nullptr); }

}  // namespace

void LoadConfigXml(XmlDocument** documentOut, XmlElement** rootOut, DisplayConfig* config, fString* errorOut) {
  config->width = 1280;
  config->height = 720;
  config->fullScreen = 0;
  config->vsync = 1;
  config->monitor = 0;
  *documentOut = nullptr;
  *rootOut = nullptr;  // a caller's stale root must not pass for this file's
  fFile file("config.xml", 129, nullptr, 65536);
  if (!FileIsGood(&file)) {
    FileClose(&file);
    // No file is the usual case and passes quietly; anything else in its
    // place is somebody's mistake, so the log says what stood there.
    FileInfo info = {};
    if (!FileGetInfo(fString("config.xml"), &info)) return;
    const char* why = info.type == kFileTypeDirectory       ? "it is a folder"
                      : (info.attributes & kFileAttributeLink) ? "it is a link to nothing that can be read"
                                                               : "it cannot be opened";
    ReportMessage(kReportPlain, nullptr, TempFormat("config.xml cannot be read, the defaults are used: %s", why),
                  "fApplication", 0, __FILE__, __LINE__, __func__);
    if (errorOut) *errorOut = why;
    return;
  }
  XmlDocument* document = new XmlDocument(false, false);
  *documentOut = document;
  fString error;
  XmlElement* root = nullptr;
  bool broken = true;
  if (document->Load(&file, &error, nullptr, 0) && document->GetRoot(&root)) {
    *rootOut = root;
    broken = root->Name().CompareNoCaseCString("config") != 0;
    if (!broken)
      ReadDisplayConfig(root, config);
    else
      error = fString("Unexpected config root element '") + root->Name() + "'";
  } else if (error.IsEmpty()) {
    error = "config.xml could not be read";
  }
  if (!*rootOut) {
    delete document;
    *documentOut = nullptr;
  }
  // A broken file must not pass silently, yet the game starts on the
  // defaults: the log, not a box.
  if (broken)
    ReportMessage(kReportPlain, nullptr, TempFormat("config.xml is broken, the defaults are used: %s", error.CStr()),
                  "fApplication", 0, __FILE__, __LINE__, __func__);
  if (errorOut) *errorOut = error;
  FileClose(&file);
}

void ReadDisplayConfig(XmlElement* root, DisplayConfig* config) {
  // By index: finding each next sibling anew would make a long file quadratic.
  XmlElement* child = nullptr;
  for (uint32_t i = 0; root->m_children.Get(i, &child); ++i) {
    XmlAttribute* a = nullptr;
    if (child->Name().CompareNoCaseCString("display") == 0) {
      if (FindAttribute(child->m_attributes, "width", &a, false)) {
        uint32_t v = ReadUnsigned(a);
        v = v < 2560 ? v : 2560;
        config->width = v < 320 ? 320 : v;
      }
      if (FindAttribute(child->m_attributes, "height", &a, false)) {
        uint32_t v = ReadUnsigned(a);
        v = v < 1600 ? v : 1600;
        config->height = v < 256 ? 256 : v;
      }
      if (FindAttribute(child->m_attributes, "fullscreen", &a, false)) config->fullScreen = ReadBool(a);
      if (FindAttribute(child->m_attributes, "vsync", &a, false)) config->vsync = ReadBool(a);
      if (FindAttribute(child->m_attributes, "monitor", &a, false)) {
        uint32_t v = ReadUnsigned(a);
        config->monitor = v < 256 ? v : 256;
      }
      if (FindAttribute(child->m_attributes, "windowTitle", &a, false)) config->windowTitle = a->Value();
    }
    if (child->Name().CompareNoCaseCString("SRT") == 0 && FindAttribute(child->m_attributes, "on", &a, true))
      SetRenderThreadFlag(ReadBool(a), true);
  }
}

RenderThreadSwitch& GetRenderThreadSwitch() { return g_renderThread; }

void SetRenderThreadFlag(bool on, bool reapply) {
  if (!g_renderThread.unlocked) return;
  g_renderThread.renderThreadOn = on;
  g_renderThread.reapplyDisplay = on || reapply;
}

void SetScreenOrientation(int32_t code) {
  if (code == g_orientation.code) return;
  g_orientation.code = code;
  bool wantLandscape = code == 0 || code == 1 || code == 2 || code == 6;
  bool isLandscape = g_orientation.height < g_orientation.width;
  if (wantLandscape == isLandscape) return;
  uint32_t w = g_orientation.width;
  g_orientation.width = g_orientation.height;
  g_orientation.height = w;
  if (GetAppWindow()) PlaceWindow(int(g_orientation.width), int(g_orientation.height), false, true);
}

int32_t GetScreenOrientation() { return g_orientation.code; }

void GetLogicalScreenSize(uint32_t* width, uint32_t* height) {
  *width = g_orientation.width;
  *height = g_orientation.height;
}
