// The level tests' overlay and recording physics world (see level_fixture.h).
#include "tests/Code/Game/level_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tools/fragmentwriter/FragmentWriter.h"
#include "tools/landscapewriter/LandscapeWriter.h"

using namespace overlaywriter;

Overlay JoinOverlays(const std::vector<Overlay>& inputs) {
  Overlay out;
  std::string error;
  EXPECT_TRUE(overlaywriter::JoinOverlays(inputs, out, &error)) << error;
  return out;
}

Overlay BlockOverlay(const std::string& type, uint16_t version, const std::string& name,
                     const std::vector<uint8_t>& data) {
  return overlaywriter::BlockOverlay({type, version}, {{name, data}});
}

Overlay LandscapeNamed(const std::string& name, bool withMain) {
  landscapewriter::Landscape l;
  l.name = name;
  if (withMain) {
    l.regions = {{"Main", true, {{}}}};
    l.groups = {{"Main", true}};
  }
  return landscapewriter::LandscapeOverlay(landscapewriter::Write(l), name);
}

Overlay BlobShadowTexture() {
  fragmentwriter::Texture t;
  t.name = "BlobShadow";
  t.width = t.height = 4;
  t.pixels = std::vector<uint8_t>(4 * 4 * 4, 0xFF);
  return fragmentwriter::RenderOverlay({t}, {});
}

void WriteOverlay(const Overlay& overlay, const std::string& base) {
  std::filesystem::create_directories(std::filesystem::path(base).parent_path());
  std::string error;
  ASSERT_TRUE(overlaywriter::Write(overlay, base, &error)) << error;
}
