// Damage to an overlay file on disk, for tests of what the game says about a
// file that is there but cannot be read: the header's string size is set to
// run past the file's end, so the overlay is refused at its header, whatever
// the file held.
#pragma once
#include <cstddef>
#include <filesystem>
#include <fstream>

#include "core/fres/fResOverlayFormat.h"

// False when the file cannot be opened or written.
inline bool DamageOverlayHeader(const std::filesystem::path& file) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekp(offsetof(fResOverlayHeader, stringSize));
  stream.write("\xFF\xFF\xFF\x7F", 4);
  return bool(stream);
}
