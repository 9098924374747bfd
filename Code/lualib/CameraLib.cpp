// camera: the 3D and 2D cameras of the four local players as scripts place
// and query them. Each function picks its form from the count and types of
// its arguments; the plain form works on the script's own player (see
// ScriptCurrentPlayer), the player form on a player number 1..4. A player
// number outside 1..4 names no camera: the call does nothing and a getter
// answers zeros, the identity orientation or 0. Script positions and axes
// are local to the sub-game's world frame unless a function says otherwise.
#include "Code/lualib/CameraLib.h"

#include "Code/Game/Camera.h"
#include "Code/Game/Camera2D.h"
#include "Code/Game/GameOptions.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/Screen.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaOrientation.h"
#include "Code/lualib/LuaPreload.h"
#include "res/frlua/frLuaClass.h"

namespace {

const char* const kCameraName = "camera";

extern const frLuaClassDesc kCameraClass;
using CameraClass = frLuaClass<kCameraClass>;

constexpr int32_t kPlayers = SubGame::kPlayers;

Vec4 Row(float x, float y, float z) { return Vec4{x, y, z, 0.0f}; }
float Dot(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Matrix33 Identity() { return Matrix33{Row(1, 0, 0), Row(0, 1, 0), Row(0, 0, 1)}; }

// r.x R + r.y U + r.z F.
Vec4 Combine(const Vec4& r, const Vec4& R, const Vec4& U, const Vec4& F) {
  return Row(r.x * R.x + r.y * U.x + r.z * F.x, r.x * R.y + r.y * U.y + r.z * F.y, r.x * R.z + r.y * U.z + r.z * F.z);
}

// The world frame: the identity without a Lua sub-game.
struct WorldFrame {
  Vec4 T = {0, 0, 0, 0};
  Vec4 R = {1, 0, 0, 0}, U = {0, 1, 0, 0}, F = {0, 0, 1, 0};
};
WorldFrame Frame() {
  WorldFrame f;
  if (LuaSubgame* game = LuaSubgame::Current()) {
    f.T = game->WorldOrigin();
    f.R = game->WorldAxes()[0], f.U = game->WorldAxes()[1], f.F = game->WorldAxes()[2];
  }
  return f;
}

Vec4 PointToWorld(const Vec4& p) {
  const WorldFrame f = Frame();
  const Vec4 d = Combine(p, f.R, f.U, f.F);
  return Row(f.T.x + d.x, f.T.y + d.y, f.T.z + d.z);
}

Vec4 PointToLocal(const Vec4& p) {
  const WorldFrame f = Frame();
  const Vec4 d = Row(p.x - f.T.x, p.y - f.T.y, p.z - f.T.z);
  return Row(Dot(d, f.R), Dot(d, f.U), Dot(d, f.F));
}

Matrix33 AxesToWorld(const Matrix33& m) {
  const WorldFrame f = Frame();
  return Matrix33{Combine(m.R, f.R, f.U, f.F), Combine(m.U, f.R, f.U, f.F), Combine(m.F, f.R, f.U, f.F)};
}

// Each row times the inverse of the frame's axes (a general inverse: the
// frame need not be orthonormal). A frame without an inverse leaves the rows.
Matrix33 AxesToLocal(const Matrix33& m) {
  const WorldFrame f = Frame();
  const Matrix33 frame{f.R, f.U, f.F};
  const float det = Dot(f.R, Row(f.U.y * f.F.z - f.U.z * f.F.y, f.U.z * f.F.x - f.U.x * f.F.z,
                                  f.U.x * f.F.y - f.U.y * f.F.x));
  if (det == 0.0f || det != det) return m;
  Matrix33 inverse;
  Mat33Inverse(inverse, frame);
  return Matrix33{Combine(m.R, inverse.R, inverse.U, inverse.F), Combine(m.U, inverse.R, inverse.U, inverse.F),
                  Combine(m.F, inverse.R, inverse.U, inverse.F)};
}

// A player number 1..4 as an index; -1 for any other value.
int32_t ReadPlayer(lua_State* L, int index) {
  const int32_t number = frLuaReadInteger(L, index);
  return number >= 1 && number <= kPlayers ? number - 1 : -1;
}

Camera* CameraOf(int32_t player) { return player >= 0 && player < kPlayers ? GetPlayerCamera(player) : nullptr; }
Camera2D* Camera2DOf(int32_t player) {
  return player >= 0 && player < kPlayers ? GetPlayerCamera2D(player) : nullptr;
}

PlayerView* ViewOf(int32_t player) {
  LuaSubgame* game = LuaSubgame::Current();
  return game && player >= 0 && player < kPlayers ? &game->View(player) : nullptr;
}

// The pose a camera shows: its player's view while it copies it (mode 1),
// else its own.
void ViewPose(const Camera& camera, Vec4* position, Matrix33* axes) {
  if (camera.mode == Camera::kSlave)
    if (const PlayerView* view = ViewOf(camera.playerIndex)) {
      *position = view->position;
      *axes = Matrix33{view->basis[0], view->basis[1], view->basis[2]};
      return;
    }
  *position = camera.position;
  *axes = Matrix33{camera.right, camera.up, camera.forward};
}

Matrix33 ReadRows(lua_State* L, int first) {
  Vec4 r = frLuaReadVector(L, first), u = frLuaReadVector(L, first + 1), f = frLuaReadVector(L, first + 2);
  r.w = u.w = f.w = 0.0f;
  return Matrix33{r, u, f};
}

bool IsBoolean(lua_State* L, int index) { return lua_type(L, index) == LUA_TBOOLEAN; }
// A "local" flag: true when absent.
bool ReadLocal(lua_State* L, int index) { return lua_gettop(L) < index || frLuaReadBoolean(L, index); }

int SetMode(lua_State* L) {
  const bool player = lua_gettop(L) >= 2;
  Camera* camera = CameraOf(player ? ReadPlayer(L, 1) : ScriptCurrentPlayer());
  const int32_t mode = frLuaReadInteger(L, player ? 2 : 1);
  if (camera) camera->SetMode(mode);
  return 0;
}

int GetPosition(lua_State* L) {
  const bool current = lua_gettop(L) == 0 || IsBoolean(L, 1);
  const Camera* camera = CameraOf(current ? ScriptCurrentPlayer() : ReadPlayer(L, 1));
  frLuaPushVisitor out = frLuaPushVisitor::ForFunction(L);
  if (!camera) return out.VisitVector3(Row(0, 0, 0));
  Vec4 position;
  Matrix33 axes;
  ViewPose(*camera, &position, &axes);
  const bool local = !current || ReadLocal(L, 1);
  return out.VisitVector3(local ? PointToLocal(position) : Row(position.x, position.y, position.z));
}

int SetPosition(lua_State* L) {
  const bool player = lua_isnumber(L, 1);
  PlayerView* view = ViewOf(player ? ReadPlayer(L, 1) : ScriptCurrentPlayer());
  const int first = player ? 2 : 1;
  Vec4 position = frLuaReadVector(L, first);
  position.w = 0.0f;
  if (ReadLocal(L, first + 1)) position = PointToWorld(position);
  if (view) view->position = position;
  return 0;
}

int GetOrientation(lua_State* L) {
  const bool current = lua_gettop(L) == 0 || IsBoolean(L, 1);
  const Camera* camera = CameraOf(current ? ScriptCurrentPlayer() : ReadPlayer(L, 1));
  frLuaPushVisitor out = frLuaPushVisitor::ForFunction(L);
  if (!camera) return out.VisitOrientation(Identity());
  Vec4 position;
  Matrix33 axes;
  ViewPose(*camera, &position, &axes);
  return out.VisitOrientation(!current || ReadLocal(L, 1) ? AxesToLocal(axes) : axes);
}

void WriteAxes(PlayerView* view, const Matrix33& axes) {
  if (!view) return;
  view->basis[0] = axes.R, view->basis[1] = axes.U, view->basis[2] = axes.F;
}

// Without an orientation where one belongs the view keeps its axes.
int SetOrientation(lua_State* L) {
  const int count = lua_gettop(L);
  if (count < 2 || IsBoolean(L, 2)) {
    const Matrix33* given = frLuaToOrientation(L, 1);
    if (given) WriteAxes(ViewOf(ScriptCurrentPlayer()), ReadLocal(L, 2) ? AxesToWorld(*given) : *given);
  } else if (count == 2 || IsBoolean(L, 3)) {
    const Matrix33* given = frLuaToOrientation(L, 2);
    if (given) WriteAxes(ViewOf(ReadPlayer(L, 1)), ReadLocal(L, 3) ? AxesToWorld(*given) : *given);
  } else if (count == 3) {
    WriteAxes(ViewOf(ScriptCurrentPlayer()), AxesToWorld(ReadRows(L, 1)));
  } else {
    WriteAxes(ViewOf(ReadPlayer(L, 1)), AxesToWorld(ReadRows(L, 2)));
  }
  return 0;
}

int GetFov(lua_State* L) {
  const bool player = frLuaReadNumber(L, 1) >= 1;
  const Camera* camera = CameraOf(player ? ReadPlayer(L, 1) : ScriptCurrentPlayer());
  lua_pushnumber(L, camera ? camera->fieldOfView : 0.0f);
  return 1;
}

int SetFov(lua_State* L) {
  if (lua_gettop(L) < 3) {
    if (Camera* camera = CameraOf(ScriptCurrentPlayer())) {
      camera->fieldOfView = float(frLuaReadNumber(L, 1));
      camera->fovVertical = 0;
    }
  } else if (Camera* camera = CameraOf(ReadPlayer(L, 1))) {
    camera->fieldOfView = float(frLuaReadNumber(L, 2));
    camera->fovVertical = frLuaReadBoolean(L, 3) ? 1 : 0;
  }
  return 0;
}

int SetFollowPos(lua_State* L) {
  const bool player = lua_gettop(L) >= 2;
  Camera* camera = CameraOf(player ? ReadPlayer(L, 1) : ScriptCurrentPlayer());
  Vec4 position = frLuaReadVector(L, player ? 2 : 1);
  position.w = 0.0f;
  if (camera) camera->followPos = position;
  return 0;
}

int SetFollowOr(lua_State* L) {
  const int count = lua_gettop(L);
  Camera* camera = CameraOf(count == 2 || count >= 4 ? ReadPlayer(L, 1) : ScriptCurrentPlayer());
  if (!camera) return 0;
  if (count >= 3) {
    camera->followOr = ReadRows(L, count == 3 ? 1 : 2);
  } else if (const Matrix33* given = frLuaToOrientation(L, count == 2 ? 2 : 1)) {
    camera->followOr = *given;
  }
  return 0;
}

int SetFollowNormal(lua_State* L) {
  const bool player = lua_gettop(L) >= 2;
  Camera* camera = CameraOf(player ? ReadPlayer(L, 1) : ScriptCurrentPlayer());
  if (camera) camera->followNormal = PointToWorld(frLuaReadVector(L, player ? 2 : 1));
  return 0;
}

int IsYAxisInvertedGlobal(lua_State* L) {
  lua_pushboolean(L, g_gameOptions && g_gameOptions->m_invertY);
  return 1;
}

// The camera of argument 2 when it reads 1 or more, else the script's own.
const Camera* ProjectingCamera(lua_State* L) {
  return CameraOf(frLuaReadNumber(L, 2) >= 1 ? ReadPlayer(L, 2) : ScriptCurrentPlayer());
}

int GetScreenPointFrom3DCoord(lua_State* L) {
  vector2 point{0.0f, 0.0f};
  if (const Camera* camera = ProjectingCamera(L))
    camera->GetScreenPointFrom3DCoord(PointToWorld(frLuaReadVector(L, 1)), ScriptSplitScreenMode(),
                                      ScriptPlayerCount(), ScriptCurrentPlayer(), &point);
  lua_pushvector2(L, point.x, point.y);
  return 1;
}

int GetNonSplitScreenPointFrom3DCoord(lua_State* L) {
  vector2 point{0.0f, 0.0f};
  if (const Camera* camera = ProjectingCamera(L))
    camera->GetNonSplitScreenPointFrom3DCoord(PointToWorld(frLuaReadVector(L, 1)), &point);
  lua_pushvector2(L, point.x, point.y);
  return 1;
}

// World coordinates both ways: the frame's position and its axes.
int Get3DCoordFromNonSplitScreenPoint(lua_State* L) {
  Matrix44 frame = {{Row(1, 0, 0), Row(0, 1, 0), Row(0, 0, 1), Row(0, 0, 0)}};
  const Vec4 point = frLuaReadVector(L, 1);
  if (const Camera* camera = CameraOf(ScriptCurrentPlayer()))
    camera->Get3DCoordFromNonSplitScreenPoint(vector2{point.x, point.y}, float(frLuaReadNumber(L, 2)), &frame);
  return frLuaPushVisitor::ForFunction(L).VisitVector3AndOrientation(
      frame.row[3], Matrix33{frame.row[0], frame.row[1], frame.row[2]});
}

// The 2D camera of a function whose plain form takes `plain` arguments; the
// plain arguments then start at *first.
Camera2D* Camera2DFor(lua_State* L, int plain, int* first) {
  if (lua_gettop(L) == plain) {
    *first = 1;
    return Camera2DOf(ScriptCurrentPlayer());
  }
  *first = 2;
  return Camera2DOf(ReadPlayer(L, 1));
}

int GetPosition2D(lua_State* L) {
  int first;
  const Camera2D* camera = Camera2DFor(L, 0, &first);
  lua_pushnumber(L, camera ? camera->position.x : 0.0f);
  lua_pushnumber(L, camera ? camera->position.y : 0.0f);
  return 2;
}

int SetPosition2D(lua_State* L) {
  int first;
  if (Camera2D* camera = Camera2DFor(L, 2, &first)) {
    camera->position.x = float(frLuaReadNumber(L, first));
    camera->position.y = float(frLuaReadNumber(L, first + 1));
  }
  return 0;
}

int GetZoom2D(lua_State* L) {
  int first;
  const Camera2D* camera = Camera2DFor(L, 0, &first);
  lua_pushnumber(L, camera ? camera->zoom : 0.0f);
  return 1;
}

int SetZoom2D(lua_State* L) {
  int first;
  if (Camera2D* camera = Camera2DFor(L, 1, &first)) {
    const float zoom = float(frLuaReadNumber(L, first));
    camera->zoom = zoom > 0.0f ? zoom : 0.0f;
  }
  return 0;
}

int GetAngle2D(lua_State* L) {
  int first;
  const Camera2D* camera = Camera2DFor(L, 0, &first);
  lua_pushnumber(L, camera ? camera->angle : 0.0f);
  return 1;
}

int SetAngle2D(lua_State* L) {
  int first;
  if (Camera2D* camera = Camera2DFor(L, 1, &first)) camera->angle = float(frLuaReadNumber(L, first));
  return 0;
}

// The chosen 2D camera's visible rectangle in the script's own cell; zeros without a camera.
fRect VisibleArea(lua_State* L, bool rotated) {
  fRect area{};
  int first;
  if (const Camera2D* camera = Camera2DFor(L, 0, &first))
    if (!camera->GetVisibleArea(ScriptSplitScreenMode(), ScriptPlayerCount(), ScriptCurrentPlayer(), rotated, &area))
      area = fRect{};
  return area;
}

int PushArea(lua_State* L, const fRect& area) {
  lua_pushnumber(L, area.min.x);
  lua_pushnumber(L, area.min.y);
  lua_pushnumber(L, area.max.x);
  lua_pushnumber(L, area.max.y);
  return 4;
}

int GetVisibleArea2D(lua_State* L) { return PushArea(L, VisibleArea(L, true)); }
int GetVisibleAreaUnscaled2D(lua_State* L) { return PushArea(L, VisibleArea(L, false)); }

int GetVisibleWidth2D(lua_State* L) {
  const fRect area = VisibleArea(L, true);
  lua_pushnumber(L, area.max.x - area.min.x);
  return 1;
}

int GetVisibleHeight2D(lua_State* L) {
  const fRect area = VisibleArea(L, true);
  lua_pushnumber(L, area.max.y - area.min.y);
  return 1;
}

void Functions(lua_State* L) {
  static const struct {
    const char* name;
    lua_CFunction function;
  } kFunctions[] = {
      {"setmode", SetMode},
      {"getposition", GetPosition},
      {"setposition", SetPosition},
      {"getorientation", GetOrientation},
      {"setorientation", SetOrientation},
      {"getfov", GetFov},
      {"setfov", SetFov},
      {"SetFollowPos", SetFollowPos},
      {"SetFollowOr", SetFollowOr},
      {"SetFollowNormal", SetFollowNormal},
      {"IsYAxisInvertedGlobal", IsYAxisInvertedGlobal},
      {"getScreenPointFrom3DCoord", GetScreenPointFrom3DCoord},
      {"getNonSplitScreenPointFrom3DCoord", GetNonSplitScreenPointFrom3DCoord},
      {"get3DCoordFromNonSplitScreenPoint", Get3DCoordFromNonSplitScreenPoint},
      {"getposition2d", GetPosition2D},
      {"setposition2d", SetPosition2D},
      {"getzoom2d", GetZoom2D},
      {"setzoom2d", SetZoom2D},
      {"getangle2d", GetAngle2D},
      {"setangle2d", SetAngle2D},
      {"getvisiblearea2d", GetVisibleArea2D},
      {"getvisibleareaunscaled2d", GetVisibleAreaUnscaled2D},
      {"getvisiblewidth2d", GetVisibleWidth2D},
      {"getvisibleheight2d", GetVisibleHeight2D},
  };
  for (const auto& f : kFunctions) frLuaSetFunction({L}, f.name, f.function, -1);
  frLuaSetIntegerField(L, "mode_none", Camera::kNone);
  frLuaSetIntegerField(L, "mode_slave", Camera::kSlave);
  frLuaSetIntegerField(L, "mode_follow", Camera::kFollow);
  frLuaSetIntegerField(L, "mode_construction", Camera::kConstruction);
  frLuaSetIntegerField(L, "mode_debug", Camera::kDebug);
}

const frLuaClassDesc kCameraClass{.name = &kCameraName, .preload = CameraClass::Preload, .functions = Functions};

}  // namespace

int32_t ScriptCurrentPlayer() {
  LuaSubgame* game = LuaSubgame::Current();
  const int32_t player = game ? game->GetCurrentPlayerIndex() : 0;
  return player >= 0 && player < kPlayers ? player : 0;
}

int32_t ScriptSplitScreenMode() {
  LuaSubgame* game = LuaSubgame::Current();
  return game ? game->SplitScreenMode() : 0;
}

int32_t ScriptPlayerCount() {
  LuaSubgame* game = LuaSubgame::Current();
  return game ? game->PlayerCount() : 1;
}

const Screen& ScriptScreen() {
  static const Screen kBeforeTheDevice(nullptr);
  const Screen* screen = GetScreen();
  return screen ? *screen : kBeforeTheDevice;
}

void ScriptCellExtent(fRect& out, int32_t player) {
  ScriptScreen().GetPlayerViewExtent(out, ScriptSplitScreenMode(), ScriptPlayerCount(), player);
}

void LuaPreload_camera(lua_State* L) { CameraClass::Preload(L); }
