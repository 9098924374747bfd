// libFuzzer target of the Text resources: the input's bytes describe Text
// entries whose stored bytes may be fewer than their headers claim, which the
// overlay writer lays out and the game's overlay slot loads for real. Every
// entry is then looked up, kept as a symbol and filled from a number
// argument, so a count the lookup trusts is read past its block.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Code/Game/OverlayManager.h"
#include "Code/Game/TextLookup.h"
#include "core/runtime/fReport.h"
#include "tools/overlaywriter/OverlayWriter.h"

namespace fs = std::filesystem;
using namespace overlaywriter;

namespace {

uint32_t g_sink = 0;
fs::path g_dir;

struct Cursor {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint32_t Byte() { return at < size ? data[at++] : 0; }
};

OverlayManager* Start() {
  static OverlayManager* manager = nullptr;
  if (manager) return manager;
  ReportSetDisplay({[] { return false; }, [](const char*, const char*, uint32_t) -> int32_t { return 5; }});
  g_dir = fs::temp_directory_path() / ("textfuzz_" + std::to_string(getpid()));
  fs::create_directories(g_dir / "_Win32");
  fs::current_path(g_dir);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_dir, ignored);
  });
  RegisterTextType();
  manager = new OverlayManager;
  return manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OverlayManager* manager = Start();
  Cursor in{data, size};
  const uint32_t count = in.Byte() % 5;
  TextNumberArgument number(float(int8_t(in.Byte())) * 1.7f);
  Overlay o;
  o.types = {{"VRAX:Text:txt", 1}};
  Part part;
  part.name = "main";
  part.isStatic = true;
  Group group{4, {}};
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<uint8_t> block{uint8_t(in.Byte()), uint8_t(in.Byte())};
    const uint32_t stored = in.Byte() % 64;
    for (uint32_t b = 0; b < stored; ++b) block.push_back(uint8_t(in.Byte()));
    o.symbols.push_back({"t" + std::to_string(i), 0, 0});
    group.blocks.push_back(Block{block, i});
    part.definitions.push_back({i, i, 0});
  }
  part.plainGroups = {group};
  o.parts = {part};
  std::string error;
  if (count && !Write(o, "_Win32/fuzz", &error)) return 0;
  if (count) manager->SetOverlaySlot(0, "fuzz");
  for (uint32_t i = 0; i < count; ++i) {
    const std::string key = "t" + std::to_string(i);
    fWString out;
    LookupGuiText(out, key.c_str(), &number);
    for (uint32_t u = 0; u < out.Length(); ++u) g_sink += out[u];
    g_sink += HashTextKey(key.c_str());
  }
  // The rest of the input as a literal text with placeholders.
  std::string literal = "`";
  while (in.at < in.size) literal += char(in.Byte() | 1);
  fWString out;
  LookupGuiText(out, literal.c_str(), &number);
  g_sink += out.Length();
  if (count) manager->SetOverlaySlot(0, "");
  return 0;
}
