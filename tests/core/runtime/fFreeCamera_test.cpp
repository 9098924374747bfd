#include "core/runtime/fFreeCamera.h"

#include <gtest/gtest.h>

#include "core/finput/fInput.h"
#include "core/runtime/fWin32Utils.h"

namespace {

Matrix44 Basis(Vec4 r, Vec4 u, Vec4 f) {
  Matrix44 m{};
  m.row[0] = r;
  m.row[1] = u;
  m.row[2] = f;
  m.row[3] = Vec4{0, 0, 0, 1};
  return m;
}

TEST(FreeCameraTest, AnglesComeFromTheMatrix) {
  FreeCamera level(Basis({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}), false);
  EXPECT_NEAR(level.m_yaw, 0.0f, 1e-4f);
  EXPECT_NEAR(level.m_pitch, 0.0f, 1e-4f);
  FreeCamera turned(Basis({0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}), false);
  EXPECT_NEAR(turned.m_yaw, 1.5707964f, 1e-3f);
  EXPECT_FLOAT_EQ(turned.m_speed, 4.0f);
  EXPECT_FLOAT_EQ(turned.m_angle2, 2.0943952f);
}

TEST(FreeCameraTest, BindsItsControlsAndClearsThemOnDestruction) {
  ASSERT_TRUE(CreateAppWindow("cam", nullptr, nullptr, false, 0, nullptr, true));
  ASSERT_TRUE(InputSystemStartup());
  {
    FreeCamera cam(Basis({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}), true);
    EXPECT_TRUE(cam.m_button->IsLinked());
    EXPECT_TRUE(cam.m_keys[0]->HasChord(InputChord(0x02000012)));
    EXPECT_TRUE(cam.m_keys[6]->HasChord(InputChord(0x02000039)));
    EXPECT_EQ(cam.m_padAxes[3]->m_codes[0], 0x03000031u);
    EXPECT_TRUE(cam.m_mouseAxes[0]->m_linked);
  }
  EXPECT_TRUE(GetInputSystem()->m_receivers.Empty());
  EXPECT_TRUE(GetInputSystem()->m_axisReceivers.Empty());
  InputSystemShutdown();
  DestroyAppWindow();
}

}  // namespace
