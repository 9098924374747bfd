// The content pack's manifest: one resource a line, which the pack writer
// turns into one overlay (see Manifest.cpp for the language).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace packwriter {

enum class Kind { kText, kLua, kTexture, kRegion, kSprite, kSound, kEffect, kGround, kLandscape, kFont, kMaterial, kModel, kAnimation };

// The material parameter that picks the render layer's bucket (an integer).
constexpr const char* kRenderLayerParameter = "pRenderLayer";

struct Resource {
  Kind kind;
  uint32_t line = 0;               // in the manifest, from 1
  std::string name;                // the resource's name
  std::vector<std::string> words;  // the words after the name, as written
  std::vector<double> numbers;     // the numeric words after the name, in order (a
                                   // material's parameter values)
};

struct Manifest {
  std::string path;  // for reports: "path:line: reason"
  std::vector<Resource> resources;
};

// Parses the manifest text; false with "path:line: reason" in *error.
bool ParseManifest(const std::string& text, const std::string& path, Manifest& out, std::string* error);

}  // namespace packwriter
