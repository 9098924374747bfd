// The GUI atlas and in-text icons (see the header). The atlas keeps only the
// regions the icon table reads; each names its source once in a table.
#include "Code/Game/GuiAtlas.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Code/Game/OverlayManager.h"
#include "Code/lualib/ResourceHandle.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResRecordReader.h"
#include "core/fres/fResSymbolSourceSet.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fString.h"

const char* const kGuiIconNames[kGuiIconCount] = {
    "cross",         "square",         "circle",        "triangle",         "l1",
    "r1",            "l2",             "r2",            "l3",               "r3",
    "start",         "select",         "left",          "right",            "up",
    "down",          "leftstick",      "rightstick",    "cancel",           "dpad",
    "confirm",       "notcancel",      "l",             "r",                "x",
    "y",             "z",              "a",             "b",                "c",
    "enter",         "backspace",      "ctrl",          "alt",              "lmouse",
    "rmouse",        "space",          "map",           "goback",           "pause",
    "play",          "settings",       "facebookimage", "twitterimage",     "applefolderimage",
    "acceptimage",   "freezeframeimage1", "freezeframeimage2", "cameraimage", "importimage",
    "deleteimage",   "optionsimage",   "leftarrow",     "rightarrow",       "leftmouse",
    "rightmouse",    "mousewheel",     "key_q",         "key_a",            "key_d",
    "key_esc",       "key_space"};

namespace {

// Atlas sources: 16 controller buttons, then whole textures cut at a nominal size.
const char* const kButtons[] = {"Cross", "Triangle", "Square",   "Circle",     "DLeft", "DRight", "DUp", "DDown",
                                "LeftStick", "RightStick", "L1", "R1", "L2", "R2", "Start", "Select"};
constexpr int32_t kButtonCount = int32_t(sizeof kButtons / sizeof kButtons[0]);

// The pixel square (0, 0)-(edge, edge) of the texture taken as size x size.
struct TextureCut {
  const char* texture;
  int32_t edge, size;
};
const TextureCut kCuts[] = {
    {"Key_Esc", 256, 256},         {"Key_Q", 256, 256},           {"Key_A", 256, 256},
    {"Key_D", 256, 256},           {"Mouse_Left", 256, 256},      {"Mouse_Right", 256, 256},
    {"Cursor_Left", 256, 256},     {"Cursor_Right", 256, 256},    {"GUIButtonSheet2", 64, 256},
    {"GUI_Pause", 64, 64},         {"GUI_Play", 64, 64},          {"GUI_Facebook", 64, 64},
    {"GUI_Twitter", 64, 64},       {"GUI_PhotoLibrary", 64, 64},  {"GUI_CompleteSnapshot", 64, 64},
    {"GUI_SnapshotPause", 64, 64}, {"GUI_SnapshotPlay", 64, 64},  {"GUI_PhotoButton", 64, 64},
    {"GUI_DeletePhoto", 64, 64},   {"GUI_BackButton", 64, 64},    {"GUI_Settings", 128, 128}};
constexpr int32_t kCutCount = int32_t(sizeof kCuts / sizeof kCuts[0]);

TextureRegion g_buttons[kButtonCount], g_buttonHighlights[kButtonCount];
TextureRegion g_cuts[kCutCount];
TextureRegion g_icons[kGuiIconCount];

int32_t ButtonIndex(const char* name) {
  for (int32_t b = 0; b < kButtonCount; ++b)
    if (std::strcmp(name, kButtons[b]) == 0) return b;
  return -1;
}
int32_t CutIndex(const char* name) {
  for (int32_t c = 0; c < kCutCount; ++c)
    if (std::strcmp(name, kCuts[c].texture) == 0) return c;
  return -1;
}

// Icon sources: 'b' a button's normal region, 't' a texture cut.
struct IconSource {
  const char* icon;
  char kind;
  const char* source;
};
const IconSource kSources[] = {
    {"cross", 'b', "Cross"},           {"confirm", 'b', "Cross"},
    {"triangle", 'b', "Triangle"},     {"cancel", 'b', "Triangle"},
    {"square", 'b', "Square"},         {"circle", 'b', "Circle"},
    {"notcancel", 'b', "Circle"},      {"l1", 'b', "L1"},
    {"l", 'b', "L1"},                  {"r1", 'b', "R1"},
    {"r", 'b', "R1"},                  {"l2", 'b', "L2"},
    {"r2", 'b', "R2"},                 {"l3", 't', "GUIButtonSheet2"},
    {"r3", 't', "GUIButtonSheet2"},    {"start", 'b', "Start"},
    {"select", 'b', "Select"},         {"left", 'b', "DLeft"},
    {"right", 'b', "DRight"},          {"up", 'b', "DUp"},
    {"dpad", 'b', "DUp"},              {"down", 'b', "DDown"},
    {"leftstick", 'b', "LeftStick"},   {"rightstick", 'b', "RightStick"},
    {"pause", 't', "GUI_Pause"},       {"play", 't', "GUI_Play"},
    {"settings", 't', "GUI_Settings"}, {"facebookimage", 't', "GUI_Facebook"},
    {"twitterimage", 't', "GUI_Twitter"}, {"applefolderimage", 't', "GUI_PhotoLibrary"},
    {"importimage", 't', "GUI_PhotoLibrary"}, {"acceptimage", 't', "GUI_CompleteSnapshot"},
    {"freezeframeimage1", 't', "GUI_SnapshotPause"}, {"freezeframeimage2", 't', "GUI_SnapshotPlay"},
    {"cameraimage", 't', "GUI_PhotoButton"}, {"deleteimage", 't', "GUI_DeletePhoto"},
    {"optionsimage", 't', "GUI_BackButton"}, {"leftarrow", 't', "Cursor_Left"},
    {"rightarrow", 't', "Cursor_Right"}, {"leftmouse", 't', "Mouse_Left"},
    {"rightmouse", 't', "Mouse_Right"}, {"key_q", 't', "Key_Q"},
    {"key_a", 't', "Key_A"},           {"key_d", 't', "Key_D"},
    {"key_esc", 't', "Key_Esc"}};

fResSymbolSource* Container() {
  OverlayManager* overlays = OverlayManager::Get();
  return overlays ? overlays->GetContainer() : nullptr;
}

int32_t IconIndex(const char* name) {
  for (int32_t i = 0; i < kGuiIconCount; ++i)
    if (std::strcmp(name, kGuiIconNames[i]) == 0) return i;
  return -1;
}

// The name between "[[" and the first "]]", lower-cased, matched as a prefix
// of the table's names in order; -1 without a token.
int32_t MatchToken(const uint16_t* p, const char* const* names, int32_t count, int32_t* length) {
  if (!p || p[0] != '[' || p[1] != '[') return -1;
  int32_t n = 0;
  while (p[2 + n] && !(p[2 + n] == ']' && p[3 + n] == ']')) ++n;
  if (!p[2 + n] || n == 0) return -1;
  for (int32_t t = 0; t < count; ++t) {
    const char* name = names[t];
    int32_t k = 0;
    for (; k < n; ++k) {
      uint16_t c = p[2 + k];
      if (c >= 'A' && c <= 'Z') c = uint16_t(c + 32);
      if (name[k] == 0 || uint16_t(uint8_t(name[k])) != c) break;
    }
    if (k == n) {
      if (length) *length = n + 4;
      return t;
    }
  }
  return -1;
}

}  // namespace

TextureRegion* GuiIcons() { return g_icons; }

bool ApplyTextureRegionResource(const char* name, TextureRegion& target) {
  fResHandle handle = ResourceHandleFromQualifiedName(name, Container(), true);
  if (!handle.Data()) return false;
  return ApplyTextureRegionRecord(fResRecordReader::Loaded(handle.Data()), name, target);
}

bool ApplyTextureRegionRecord(const fResRecordReader& reader, const char* name, TextureRegion& target) {
  const auto* record = reader.Record<TextureRegionRecord>();
  if (!record) {
    fERROR("GuiAtlas", "TextureRegion \"%s\" holds fewer bytes than a region's 16", name);
    return false;
  }
  // The GUI reads the texture's header and draws with its device texture.
  const fResType* textures = fResKitTypeGet(kResTypeTexture);
  if (record->texture.Word() && !(textures && reader.Address(offsetof(TextureRegionRecord, texture),
                                                             sizeof(fTextureResource), nullptr, textures))) {
    fERROR("GuiAtlas", "TextureRegion \"%s\" names no loaded texture (%s)", name, reader.Why());
    return false;
  }
  target.SetFromPixelRect(record->x0, record->y0, record->x1, record->y1, record->texture.Get(), record->width,
                          record->height);
  return true;
}

void LoadButtonRegions(const char* button, TextureRegion& normal, TextureRegion& highlight) {
  char name[256];
  std::snprintf(name, sizeof name, "Controls_Button_%s", button);
  ApplyTextureRegionResource(name, normal);
  std::snprintf(name, sizeof name, "Controls_ButtonHighlight_%s", button);
  ApplyTextureRegionResource(name, highlight);
}

void BuildGuiAtlasTable() {
  fResSymbolSource* container = Container();
  for (int32_t c = 0; c < kCutCount; ++c) {
    const fString name = fString(kCuts[c].texture).ConcatCString(":tex");
    fResHandle handle(name, container);
    fTextureResource* texture = LoadedTexture(handle.Data());
    // The nominal size, not the texture's own, gives the coordinates.
    g_cuts[c].SetFromPixelRect(0, 0, kCuts[c].edge, kCuts[c].edge, texture, kCuts[c].size, kCuts[c].size);
  }
  for (int32_t b = 0; b < kButtonCount; ++b) LoadButtonRegions(kButtons[b], g_buttons[b], g_buttonHighlights[b]);
}

void BuildGuiIconTable() {
  for (const IconSource& s : kSources) {
    const int32_t icon = IconIndex(s.icon);
    const int32_t from = s.kind == 'b' ? ButtonIndex(s.source) : CutIndex(s.source);
    if (icon >= 0 && from >= 0) g_icons[icon] = s.kind == 'b' ? g_buttons[from] : g_cuts[from];
  }
}

int32_t FindGuiIconToken(const uint16_t* p, int32_t* length) {
  const int32_t t = MatchToken(p, kGuiIconNames, kGuiIconCount, length);
  return t < 0 ? kGuiNoIcon : t;
}

int32_t FindGuiHighlightToken(const uint16_t* p, int32_t* length) {
  static const char* const kNames[2] = {"highlight", "/highlight"};
  const int32_t t = MatchToken(p, kNames, 2, length);
  return t < 0 ? kGuiNoHighlight : t;
}
