// The camera's modes, its view-volume rebuild and its projections. The
// follow values are only stored: no mode moves the camera towards them.
#include "Code/Game/Camera.h"

#include <cmath>
#include <new>

#include "Code/Game/Screen.h"
#include "Code/Game/SubGame.h"
#include "core/finput/GameController.h"
#include "core/runtime/fMaths.h"

namespace {

Camera* g_cameras[Camera::kTableSize] = {};

constexpr int32_t kPitchButton = 9;  // "r1"
constexpr float kMoveSpeed = 20.0f;
constexpr float kMinDepth = 0.001f;
constexpr float kWideAspect = 1.3333334f;

inline float Dot3(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec4 Add(const Vec4& a, const Vec4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
inline Vec4 Scale(const Vec4& a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
inline Vec4 Row(const Vec4& v, float w) { return {v.x, v.y, v.z, w}; }
inline float Cube(float v) { return v * v * v; }

void SinCos(float angle, float* s, float* c) {
  __m128 cosine;
  *s = _mm_cvtss_f32(FastSinCos(_mm_set_ss(angle), &cosine));
  *c = _mm_cvtss_f32(cosine);
}

}  // namespace

void CameraController::SetHeldPose(const Vec4& right, const Vec4& up, const Vec4& forward, const Vec4& position) {
  heldPose.row[0] = Row(right, 0.0f);
  heldPose.row[1] = Row(up, 0.0f);
  heldPose.row[2] = Row(forward, 0.0f);
  heldPose.row[3] = Row(position, 1.0f);
}

Camera::Camera(int32_t index) : playerIndex(index), controller(new (std::nothrow) CameraController) {
  viewVolume.planeCount = CameraViewVolume::kMaxPlanes;
  if (index >= 0 && index < kTableSize) g_cameras[index] = this;
}

Camera::~Camera() {
  delete controller;
  if (playerIndex >= 0 && playerIndex < kTableSize && g_cameras[playerIndex] == this) g_cameras[playerIndex] = nullptr;
}

Camera* GetPlayerCamera(int32_t playerIndex) {
  return playerIndex >= 0 && playerIndex < Camera::kTableSize ? g_cameras[playerIndex] : nullptr;
}

void Camera::SetMode(int32_t newMode) {
  mode = newMode;
  if (newMode >= 2 && newMode <= 6 && controller) controller->SetHeldPose(right, up, forward, position);
}

void Camera::TakeHeldPose() {
  if (!controller) return;
  right = controller->heldPose.row[0];
  up = controller->heldPose.row[1];
  forward = controller->heldPose.row[2];
  position = Row(controller->heldPose.row[3], 0.0f);
}

namespace {
uint32_t g_updatesThisFrame = 0;
}  // namespace

uint32_t Camera::UpdatesThisFrame() { return g_updatesThisFrame; }

void Camera::ResetFrameCounter() { g_updatesThisFrame = 0; }

void Camera::Update(float dt) {
  ++g_updatesThisFrame;
  switch (mode) {
    case 1: {
      SubGame* subGame = SubGame::Current();
      if (subGame && playerIndex >= 0 && playerIndex < SubGame::kPlayers) {
        const PlayerView& view = subGame->View(playerIndex);
        position = view.position;
        right = view.basis[0];
        up = view.basis[1];
        forward = view.basis[2];
      }
      break;
    }
    case 2: case 3: case 4:
      TakeHeldPose();
      break;
    case 5: case 6:
      if (controller) controller->SetHeldPose(right, up, forward, position);
      TakeHeldPose();
      break;
    case 7:
      FreeFlight(dt);
      break;
    default:
      break;
  }
  flags |= kChanged;
}

void Camera::FreeFlight(float dt) {
  Matrix33 basis{right, up, forward};
  Mat33RotateY(basis, -dt * Cube(axes[2]));
  right = basis.R;
  up = basis.U;
  forward = basis.F;
  if (pitchButton) {
    float s, c;
    SinCos(dt * Cube(axes[3]), &s, &c);
    const Vec4 u = up, f = forward;
    up = Add(Scale(f, s), Scale(u, c));
    forward = Add(Scale(f, c), Scale(u, -s));
  }
  Matrix33 level;
  Mat33OrientUF(level, Vec4{0, 1, 0, 0}, forward);
  const float y = pitchButton ? 0.0f : -Cube(axes[3]);
  Vec4 move = Add(Add(Scale(level.R, Cube(axes[0])), Scale(level.U, y)), Scale(level.F, -Cube(axes[1])));
  move = Scale(move, kMoveSpeed * dt);
  position = Vec4{position.x + move.x, position.y + move.y, position.z + move.z, position.w};
}

void Camera::HandleInput(GameController* pad) {
  if (!pad) return;
  for (int32_t i = 0; i < 4; ++i) axes[i] = pad->GetStick(i);
  const GameButtonRef button = pad->GetButton(kPitchButton);
  pitchButton = *button.down;
  if (mode == kConstruction) *button.pressed = 0;
}

void Camera::UpdateViewVolume() {
  const Matrix44& m = projection;
  const float wn = nearDistance * m.row[2].w + m.row[3].w;
  const float wf = farDistance * m.row[2].w + m.row[3].w;
  const Vec4 clip[8] = {
      {-wn, -wn, 0, wn}, {wn, -wn, 0, wn}, {-wn, wn, 0, wn}, {wn, wn, 0, wn},
      {-wf, -wf, wf, wf}, {wf, -wf, wf, wf}, {-wf, wf, wf, wf}, {wf, wf, wf, wf},
  };
  Matrix44 inverse;
  Mat44Inverse(inverse, m);
  Vec4 world[8];
  for (int32_t i = 0; i < 8; ++i) {
    const Vec4 v = Mat44TransformVec4(clip[i], inverse);
    world[i] = Add(Add(Add(Row(position, 0.0f), Scale(right, v.x)), Scale(up, v.y)), Scale(forward, v.z));
  }
  enum { near1, near2, near3, near4, far1, far2, far3, far4 };
  static const int32_t kPlanes[6][3] = {
      {near1, near3, near2}, {far2, far4, far1}, {far1, far3, near1},
      {near2, near4, far2},  {near3, far3, near4}, {far1, near1, far2},
  };
  for (int32_t i = 0; i < 6; ++i)
    viewVolume.SetPlane(i, world[kPlanes[i][0]], world[kPlanes[i][1]], world[kPlanes[i][2]]);
  viewVolume.planeCount = CameraViewVolume::kMaxPlanes;
  flags &= uint16_t(~kChanged);
}

void Camera::Project(const Vec4& point, float width, float height, vector2* out) const {
  const Vec4 d{point.x - position.x, point.y - position.y, point.z - position.z, 0.0f};
  const float cx = Dot3(right, d), cy = Dot3(up, d), cz = Dot3(forward, d);
  const float z = std::fabs(cz) >= kMinDepth ? cz : kMinDepth;
  const float aspect = width / height;
  const float k = aspect > kWideAspect ? 0.75f * aspect : 1.0f;
  const float extent = z * k * std::tan(fieldOfView / 2.0f);
  const float sx = fovVertical ? aspect * extent : extent;
  const float sy = fovVertical ? extent : extent / aspect;
  out->x = (cx / sx) * width / 2.0f;
  out->y = (1.0f + cy / sy) * height / 2.0f;
}

bool Camera::GetScreenPointFrom3DCoord(const Vec4& point, int32_t splitMode, int32_t playerCount, int32_t player,
                                       vector2* out) const {
  Screen* screen = GetScreen();
  if (!screen) return false;
  fRect extent;
  screen->GetPlayerViewExtent(extent, splitMode, playerCount, player);
  Project(point, extent.max.x - extent.min.x, extent.max.y - extent.min.y, out);
  return true;
}

bool Camera::GetNonSplitScreenPointFrom3DCoord(const Vec4& point, vector2* out) const {
  fRect area;
  if (!GetCurrentCellAreaRect(area)) return false;
  Project(point, area.max.x - area.min.x, area.max.y - area.min.y, out);
  return true;
}

bool Camera::Get3DCoordFromNonSplitScreenPoint(const vector2& point, float divisor, Matrix44* out) const {
  fRect area;
  if (!GetCurrentCellAreaRect(area)) return false;
  const float width = area.max.x - area.min.x, height = area.max.y - area.min.y;
  float yaw, scale;
  if (fovVertical) {
    yaw = point.x * width * (fieldOfView / height) / 2.0f;
    scale = fieldOfView;
  } else {
    yaw = fieldOfView * point.x / 2.0f;
    scale = fieldOfView * height / width;
  }
  const float pitch = scale * (0.5f - point.y) / 2.0f;
  float sy, cy, sp, cp;
  SinCos(yaw, &sy, &cy);
  SinCos(pitch, &sp, &cp);
  const Vec4 f1 = Add(Scale(forward, cy), Scale(right, sy));
  const Vec4 r1 = Add(Scale(right, cy), Scale(forward, -sy));
  const Vec4 u1 = Add(Scale(f1, sp), Scale(up, cp));
  Vec4 f2 = Add(Scale(f1, cp), Scale(up, -sp));
  const float length = std::sqrt(Dot3(f2, f2));
  f2 = length > 0.0f && std::isfinite(length) ? Scale(f2, 1.0f / length) : Vec4{0, 0, 1, 0};
  const float along = divisor != 0.0f ? nearDistance / divisor : 0.0f;
  out->row[0] = Row(r1, 0.0f);
  out->row[1] = Row(u1, 0.0f);
  out->row[2] = Row(f2, 0.0f);
  out->row[3] = Vec4{position.x + f2.x * along, position.y + f2.y * along, position.z + f2.z * along, 1.0f};
  return true;
}
