// libFuzzer target of Font data blocks. Byte 0 picks the module's mode (bit
// 0 packed, else the quadtree; bit 1 four pages) and where the block stands
// among the font's entries (bits 2-3: alone, after an ignored block 1, before
// one, or before a block 1 the stream ends inside, which gives the built font
// up); bytes 1-16 are the text laid out (as 8-bit characters, then as eight
// 16-bit codes, then on a plane), the rest is the data block. The font loads
// through the resource system's builder as a part's build loads it: read
// (checked and fixed up), built (added to the glyph cache), and, when it
// loaded, measured and laid out, then released by a fresh loader as the
// unload does. Reports go to a display that answers Ignore.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/device/f3dDevice.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/fres/fResType.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"
#include "core/runtime/fReport.h"
#include "res/frFont/frFont.h"
#include "tools/fuzzsupport/FuzzDevice.h"

namespace {

f3dDevice* g_device = nullptr;
int g_mode = -1;

void Start(int mode) {
  if (!g_device) {
    ReportSetDisplay({[] { return false; }, [](const char*, const char*, uint32_t) -> int32_t { return 5; }});
    g_device = FuzzDevice();
    InitSharedNameTable();
    fResInitialise();
  }
  if (mode == g_mode) return;
  UnregisterFontType();
  // Small atlases, so that packing runs out and eviction happens.
  if (!RegisterFontType(g_device, nullptr, 128, 32, mode)) std::abort();
  g_mode = mode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17) return 0;
  Start(data[0] & 1 ? 1 : (data[0] & 2 ? 4 : 0));
  char text[17] = {};
  std::memcpy(text, data + 1, 16);
  uint16_t wide[9] = {};
  std::memcpy(wide, data + 1, 16);
  const uint32_t blockBytes = uint32_t(size - 17);
  auto* record = static_cast<fFont*>(MemAllocAligned(16, sizeof(fFont)));
  *record = {1, 1, 0, {}, nullptr, blockBytes};
  // The entries' bytes back to back; an ignored block holds 16 bytes, a cut
  // one declares 64 and the stream holds 8 of them.
  const uint8_t ignored[16] = {};
  std::vector<uint8_t> bytes;
  std::vector<fResEntryValue> entries;
  const int layout = (data[0] >> 2) & 3;
  if (layout == 1) {
    entries.push_back({1, sizeof ignored});
    bytes.insert(bytes.end(), ignored, ignored + sizeof ignored);
  }
  entries.push_back({0, blockBytes});
  bytes.insert(bytes.end(), data + 17, data + size);
  if (layout >= 2) {
    entries.push_back({1, layout == 2 ? uint32_t(sizeof ignored) : 64u});
    bytes.insert(bytes.end(), ignored, ignored + (layout == 2 ? sizeof ignored : 8));
  }
  fResBytesStream stream(bytes.data(), bytes.size());
  auto* loader = static_cast<fResDataLoader*>(FontType()->CreateResourceObjectInContext("fuzz", record));
  loader->m_held = {reinterpret_cast<const uint8_t*>(record), sizeof(fFont)};
  fResLoadRecord* load =
      fResLoadAlone(loader, FontType(), record, entries.data(), uint32_t(entries.size()), stream);
  if (!load) std::abort();
  if (load->state == kResLoadBuilt) {
    fFontGlyphRun run;
    fFont::MeasureString8(record, 1, text, &run);
    std::vector<float> out(16 * 6 * 6);
    std::vector<uint16_t> indices(16 * 6);
    const float origin[3] = {1, 2, 3};
    const float axes[6] = {1, 0, 0, 0, 1, 0};
    fFont::LayoutString8(record, 1, 1, text, out.data(), reinterpret_cast<uint32_t*>(out.data() + 3), out.data() + 4,
                         24, indices.data(), 0, origin, ~0u, &run);
    fFont::LayoutString(record, 0.5f, 2, wide, out.data(), nullptr, out.data() + 4, 24, nullptr, 0, origin, 0, nullptr);
    fFont::LayoutStringOriented(record, 1, 1, nullptr, wide, out.data(), nullptr, out.data() + 4, 24, indices.data(), 3,
                                axes, origin, 0, nullptr);
  }
  fResReleaseAlone(static_cast<fResDataLoader*>(FontType()->CreateResourceObjectInContext("fuzz", record)),
                   entries.data(), load);
  if (record->data.Get()) std::abort();  // every path gives the block back
  MemFree(record);
  return 0;
}
