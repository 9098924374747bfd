#include "tests/Code/lualib/level_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/fres/fResKitTypes.h"
#include "tools/overlaywriter/Hitcheck2DBlock.h"

namespace fs = std::filesystem;

LevelWorkDir::LevelWorkDir() {
  m_dir = fs::temp_directory_path() / ("lualevel_" + std::to_string(getpid()));
  fs::remove_all(m_dir);
  fs::create_directories(m_dir / "_Win32/production/levels/g01_g");
  m_previous = fs::current_path();
  fs::current_path(m_dir);
  overlaywriter::Hitcheck2DDesc ground;
  ground.name = "G01";
  ground.minX = -10;
  ground.maxX = 10;
  ground.minY = -10;
  ground.maxY = 0;
  ground.vertices = {{0, 0}, {65535, 0}, {65535, 65535}, {0, 65535}};
  ground.polygons = {{0, {0, 1, 2, 3}}};
  std::string error;
  EXPECT_TRUE(overlaywriter::Write(overlaywriter::Hitcheck2DOverlay({ground}),
                                   "_Win32/production/levels/g01_g/g01_ground", &error))
      << error;
  fResKitTypeStart(kResTypeHitcheck2D);
}

LevelWorkDir::~LevelWorkDir() {
  fResKitTypeStop(kResTypeHitcheck2D);
  fs::current_path(m_previous);
  fs::remove_all(m_dir);
}
