// Maps a loaded resource's address back to where it came from, through the
// overlay's debug tables: the block that holds the address picks a debug
// location (the part's first location plus one per block before it), the
// location a run of the debug index, and the index the last record that
// starts at or before the address's offset in the block. A debugging aid:
// every table read is bounds-checked, and any miss answers false.
#pragma once
#include <cstdint>

#include "core/runtime/fString.h"

class fResOverlayData;
struct fResSymbolRecord;

// A debug location: {first debug-index entry, entry count, four reserved
// words}. A debug record: {offset in the block where it starts, blob offset
// of its source text "path;detail", line, reserved}.
struct fResResourceDescription {
  uint32_t flags = 0;  // 1 when described
  uint32_t globalBlock = 0;
  uint32_t offset = 0;
  uint32_t line = 0;
  fString sourcePath;  // the source text up to its first ';'
  fString fileName;    // that path after its last '\'
  fString detail;      // the source text after its first ';'
  fString overlayName;
  fString resourceName;  // "name:type"
};

bool fResDescribeResource(fResOverlayData& data, const fResSymbolRecord* record, fResResourceDescription& out);
