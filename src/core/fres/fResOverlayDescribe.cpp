// Describing a resource from the overlay's debug tables; see the header for
// the record layouts. The tables come from a file: each offset and count is
// checked against the debug data before it is followed.
#include "core/fres/fResOverlayDescribe.h"

#include <cstring>

#include "core/fres/fResOverlay.h"
#include "core/fres/fResType.h"

namespace {

uint32_t Round16(uint64_t n) { return uint32_t((n + 15) & ~uint64_t(15)); }

// A view of the debug data with bounds-checked word reads.
struct DebugTables {
  const uint8_t* data;
  uint32_t size;
  uint32_t blobSize, records, recordCount, index, indexCount, locations, locationCount;

  bool Word(uint64_t at, uint32_t& out) const {
    if (at + 4 > size) return false;
    std::memcpy(&out, data + at, 4);
    return true;
  }
};

bool Layout(const fResOverlayData& d, DebugTables& t) {
  if (!d.m_hasDebug || !d.m_debugData) return false;
  const fResOverlayHeader& h = d.m_header;
  uint64_t records = h.debugBlobSize;
  uint64_t index = records + uint64_t(h.debugRecordCount) * 16;
  uint64_t locations = index + Round16(uint64_t(h.debugIndexCount) * 4);
  uint64_t end = locations + uint64_t(d.m_extension.debugLocationCount) * 24;
  if (end > d.m_debugSize) return false;
  t = {d.m_debugData,       d.m_debugSize,          h.debugBlobSize,      uint32_t(records),
       h.debugRecordCount,  uint32_t(index),        h.debugIndexCount,    uint32_t(locations),
       d.m_extension.debugLocationCount};
  return true;
}

// The blob's NUL-terminated text at an offset, cut at the blob's end.
fString BlobText(const DebugTables& t, uint32_t offset) {
  if (offset >= t.blobSize) return fString();
  const char* text = reinterpret_cast<const char*>(t.data + offset);
  uint32_t n = 0;
  while (offset + n < t.blobSize && text[n]) ++n;
  return fString(text, n);
}

}  // namespace

bool fResDescribeResource(fResOverlayData& data, const fResSymbolRecord* record, fResResourceDescription& out) {
  out = fResResourceDescription();
  DebugTables t;
  if (data.m_state != kOverlayLoaded || !record || (record->data & 3) || record->data < 4 || !Layout(data, t))
    return false;
  // The read or loaded block whose memory holds the address.
  uintptr_t address = record->data;
  for (uint32_t p = 0; p < data.m_header.partCount; ++p) {
    fResPartRecord* part = data.PartRecord(p);
    if (!part || part->state < kOverlayRead || !part->tables.blocks) continue;
    const fResPartEntry& entry = data.m_tables.parts[p];
    for (uint32_t b = 0; b < entry.blockCount; ++b) {
      const fResBlockEntry& block = part->tables.blocks[b];
      if (!block.address || address < block.address || address >= uintptr_t(block.address) + block.size) continue;
      uint32_t offset = uint32_t(address - block.address);
      uint64_t location = uint64_t(entry.firstDebugLocation) + b;
      uint32_t first = 0, count = 0;
      if (location >= t.locationCount || !t.Word(t.locations + location * 24, first) ||
          !t.Word(t.locations + location * 24 + 4, count))
        return false;
      // The last record of the run that starts at or before the offset.
      uint32_t best = 0xFFFFFFFFu, bestStart = 0;
      for (uint64_t i = first; i < uint64_t(first) + count && i < t.indexCount; ++i) {
        uint32_t r = 0, start = 0;
        if (!t.Word(t.index + i * 4, r) || r >= t.recordCount || !t.Word(t.records + uint64_t(r) * 16, start)) return false;
        if (start <= offset && (best == 0xFFFFFFFFu || start >= bestStart)) {
          best = r;
          bestStart = start;
        }
      }
      if (best == 0xFFFFFFFFu) return false;
      uint32_t textOffset = 0, line = 0;
      t.Word(t.records + uint64_t(best) * 16 + 4, textOffset);
      t.Word(t.records + uint64_t(best) * 16 + 8, line);
      fString source = BlobText(t, textOffset);
      uint32_t semicolon = source.Length(), slash = 0;
      for (uint32_t i = 0; i < source.Length(); ++i)
        if (source[i] == ';') {
          semicolon = i;
          break;
        }
      for (uint32_t i = 0; i < semicolon; ++i)
        if (source[i] == '\\') slash = i + 1;
      out.flags = 1;
      out.globalBlock = entry.firstBlock + b;
      out.offset = offset;
      out.line = line;
      out.sourcePath = source.SubstringCopy(0, semicolon);
      out.fileName = source.SubstringCopy(slash, semicolon - slash);
      if (semicolon < source.Length()) out.detail = source.SubstringCopy(semicolon + 1, source.Length() - semicolon - 1);
      out.overlayName = data.m_name;
      // The record's symbol: its name and its type's name.
      for (uint32_t s = 0; s < data.m_header.symbolCount; ++s)
        if (data.Symbol(s) == record) {
          const fResSymbolEntry& symbol = data.m_tables.symbols[s];
          fResType* type = data.BoundType(symbol.type);
          out.resourceName = fString(data.m_tables.String(symbol.name)) + ":" + (type ? type->Name() : fString());
        }
      return true;
    }
  }
  return false;
}
