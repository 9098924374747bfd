// The OpenGL device on an X server without GLX: no GL context can draw into
// the window, so the device draws headless (EGL) and its frames reach the
// window through the window stand-in, as the software device's do; the
// window is still made where it cannot take a GL visual.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/d3d9gl/glTest.h"
#include "tests/platform/d3d9gl/glFixture.h"
#include "tests/platform/d3d9gl/glWindowFixture.h"

namespace {

class GLWindowWithoutGlx : public glWindowTest {
 protected:
  std::vector<std::string> ServerArguments() const override { return {"-extension", "GLX"}; }
};

TEST_F(GLWindowWithoutGlx, TheWindowShowsTheFramesOfTheHeadlessContext) {
  glTestDevice d(glKind::OpenGL, Params(96, 64));
  GL_REQUIRE(d);
  glDrawWindowScene(d.device, 96, 64);
  EXPECT_EQ(glCompareImages(glSoftwareScene(96, 64), glWindowShows(d.device, window, 96, 64)), "");
}

}  // namespace
