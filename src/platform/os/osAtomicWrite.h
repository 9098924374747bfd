// Whole-file replacement for the small files the stand-ins keep (registry
// values, achieved flags): written to a temporary file in the same folder,
// synced and renamed over the old one, so a reader sees the old or the new
// contents, never a part, whatever happens in between.
#pragma once
#include <string>

namespace os {

// False, with the old file untouched and no temporary left, when any step fails.
bool WriteFileAtomically(const std::string& path, const std::string& text);

}  // namespace os
