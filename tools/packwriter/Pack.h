// The pack writer: a parsed manifest and its source files (PNG, WAV, Lua)
// turned into one overlay, each kind laid out by the kit's own writers and
// the pieces joined into one static part; the words that point at textures
// (regions, sprite frames, font pages) are relocated onto the texture's
// header.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/overlaywriter/OverlayWriter.h"
#include "tools/packwriter/Manifest.h"
#include "tools/packwriter/Wav.h"

namespace packwriter {

// A Text resource's entry: {u16 count | 0x8000 when wide, the characters};
// narrow when every code point of the UTF-8 source is below 256. False for
// invalid UTF-8 or more than 32767 units.
bool TextEntry(const std::string& utf8, std::vector<uint8_t>& entry, std::string* why);

// The pixel stream of an A8R8G8B8 texture (bytes B, G, R, A) from RGBA.
std::vector<uint8_t> TexturePixels(const std::vector<uint8_t>& rgba);

// Reads a PNG into RGBA; false with "path: reason".
bool ReadPng(const std::string& path, std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height,
             std::string* error);
// Reads a WAV file; false with "path: reason".
bool ReadWav(const std::string& path, WavSound& out, std::string* error);

// The overlay of a manifest; its files are read from `folder`. False with
// "manifest:line: reason" or "file: reason". `inputs` (when given) gets the
// path of every source file read.
bool BuildPack(const Manifest& manifest, const std::string& folder, overlaywriter::Overlay& out, std::string* error,
               std::vector<std::string>* inputs = nullptr);

// Reads, parses and builds the manifest at `path` and writes the overlay to
// `base` + ".ovl"; false with a reason. With a depfile path it also writes
// the make rule naming the manifest and its sources, for the build to track.
bool WritePack(const std::string& path, const std::string& base, std::string* error,
               const std::string& depfile = "");

}  // namespace packwriter
