// Bindings of the free camera: mouse button 1 and motion, Shift/E, Ctrl/C and
// WASD with Space, and four joystick axes.
#include "core/runtime/fFreeCamera.h"

#include "core/finput/InputReceiver.h"
#include "core/runtime/fWin32Utils.h"

FreeCamera::FreeCamera(const Matrix44& matrix, bool bindControls) : m_matrix(matrix) {
  __m128 y = _mm_set_ps(0.0f, 0.0f, -matrix.row[2].y, -matrix.row[0].z);
  __m128 x = _mm_set_ps(0.0f, 0.0f, matrix.row[1].y, matrix.row[0].x);
  Vec4 angles = Vec4::From(FastATan2x4(y, x));
  m_yaw = angles.x;
  m_pitch = angles.y;

  m_button = new InputReceiver;
  for (InputAxisReceiver*& a : m_mouseAxes) a = new InputAxisReceiver;
  for (InputReceiver*& k : m_keys) k = new InputReceiver;
  for (InputAxisReceiver*& a : m_padAxes) a = new InputAxisReceiver;
  if (!bindControls) return;

  GetCursorClientPos(&m_cursorX, &m_cursorY);
  ShowAppCursor(true);
  m_button->AddChord(InputChord(0x01000001));
  m_mouseAxes[0]->AddCode(0x01000004);
  m_mouseAxes[1]->AddCode(0x01000005);
  static const uint32_t kKeys[7][2] = {{0x0200002A, 0x02000012}, {0x0200001D, 0x0200002E}, {0x0200001E, 0},
                                       {0x02000020, 0},          {0x02000011, 0},          {0x0200001F, 0},
                                       {0x02000039, 0}};
  for (int i = 0; i < 7; ++i)
    for (uint32_t code : kKeys[i])
      if (code) m_keys[i]->AddChord(InputChord(code));
  static const uint32_t kPad[4] = {0x03000033, 0x03000034, 0x03000030, 0x03000031};
  for (int i = 0; i < 4; ++i) m_padAxes[i]->AddCode(kPad[i]);
}

FreeCamera::~FreeCamera() {
  ShowAppCursor(true);
  for (int i = 3; i >= 0; --i) m_padAxes[i]->ClearCodes();
  for (int i = 1; i >= 0; --i) m_mouseAxes[i]->ClearCodes();
  for (InputReceiver* k : m_keys) k->ClearChords();
  m_button->ClearChords();
  for (InputAxisReceiver* a : m_padAxes) delete a;
  for (InputReceiver* k : m_keys) delete k;
  for (InputAxisReceiver* a : m_mouseAxes) delete a;
  delete m_button;
}
