// Names and hashes of the resource system: the integer hashes that key its
// hash tables, the 64-bit string hash and 13-character base32 text that
// shorten over-long auxiliary file names, and the rules that turn an overlay
// name into its header, stream, debug and auxiliary file paths.
#pragma once
#include <cstdint>

#include "core/runtime/fString.h"

// Special part numbers of an overlay.
constexpr uint32_t kResPartStatic = 0xFFFE;  // the header file's own part
constexpr uint32_t kResPartDebug = 0xFFFD;   // the debug data
constexpr uint32_t kResPartNone = 0xFFFF;

uint32_t fResHash64To32(uint32_t low, uint32_t high);
uint32_t fResHashInt32(uint32_t key);
// FNV-1 over the bytes taken as signed values.
uint64_t fResHashString64(const char* text);
// Five bits per character, least significant first; 13 characters and a NUL.
void fResBase32(uint64_t value, char out[14]);

// "_STATIC" and "_DEBUG" for the special parts, null for any other number
// (those are named by the overlay's parts table).
const char* fResSpecialPartName(uint32_t part);

// The path an overlay's files are opened from, without extension: names
// with a drive letter or starting with "//" stand alone, others go under the
// manager's root folder.
fString fResOverlayFullPath(const fString& name);
// Stream n (from 1) of an overlay with numbered streams: the full path, n as
// "%02d", ".ovs". A name that itself holds ".ovl" is cut there, used without
// the root folder, and what followed ".ovl" goes after ".ovs".
fString fResOverlayStreamFileName(const fString& name, uint32_t stream);

// The auxiliary file of a resource: base path, resource name (':' as '_'),
// auxiliary name. Split names that would exceed maxLength get a 13-character
// hash in place of the base name and keep the tail of the auxiliary name.
fString fResAuxFileName(const fString& basePath, const fString& first, const fString& second,
                        uint32_t maxLength, bool split);
