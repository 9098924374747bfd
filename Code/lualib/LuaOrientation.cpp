// The orientation value class. Every function reads self with the class's
// is-a test, so a colour, vector or other class's wrapper given as self
// raises the function's own message and no foreign block is ever written.
// Functions that change self push a new wrapper with a copy of the result.
#include "Code/lualib/LuaOrientation.h"

#include <cmath>

#include "Code/lualib/LuaPreload.h"
#include "res/frlua/frLuaClass.h"

namespace {

const char* const kOrientationName = "orientation";

Vec4 Row(float x, float y, float z) { return Vec4{x, y, z, 0.0f}; }
Vec4 Add(const Vec4& a, const Vec4& b) { return Row(a.x + b.x, a.y + b.y, a.z + b.z); }
Vec4 Sub(const Vec4& a, const Vec4& b) { return Row(a.x - b.x, a.y - b.y, a.z - b.z); }
Vec4 Scale(const Vec4& a, float s) { return Row(a.x * s, a.y * s, a.z * s); }
float Dot(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec4 Cross(const Vec4& a, const Vec4& b) {
  return Row(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
Vec4 Normalise(const Vec4& a) { return Scale(a, 1.0f / std::sqrt(Dot(a, a))); }

Matrix33 Identity() { return Matrix33{Row(1, 0, 0), Row(0, 1, 0), Row(0, 0, 1)}; }

// A script vector3 as a row (fourth component 0).
Vec4 ReadRow(lua_State* L, int index) {
  Vec4 v = frLuaReadVector(L, index);
  v.w = 0.0f;
  return v;
}

Matrix33* SelfOrRaise(lua_State* L, const char* message) {
  Matrix33* self = frLuaToOrientation(L, 1);
  if (!self) frLuaRaiseError(L, message);
  return self;
}

int New(lua_State* L) {
  const int count = lua_gettop(L);
  if (count >= 4) frLuaRaiseError(L, "orientation.new() - invalid params\n");
  frLuaPushVisitor out = frLuaPushVisitor::ForFunction(L);
  if (count == 0) return out.VisitOrientation(Identity());
  if (count == 3) return out.VisitOrientation(Matrix33{ReadRow(L, 1), ReadRow(L, 2), ReadRow(L, 3)});
  if (count == 1)
    if (const Matrix33* other = frLuaToOrientation(L, 1)) return out.VisitOrientation(*other);
  return 0;  // two arguments, or one that is no orientation: nothing is made
}

int Set(lua_State* L) {
  Matrix33* self = frLuaToOrientation(L, 1);
  if (!self) return 0;
  const int after = lua_gettop(L) - 1;
  if (after == 0 || after > 3)
    frLuaRaiseError(L,
                    "orientation.set() - Need four params: orientation, x, y, z.\nor two params: orientation, "
                    "orientation");
  if (after == 1) {
    if (const Matrix33* other = frLuaToOrientation(L, 2)) *self = *other;
  } else if (after == 3) {
    *self = Matrix33{ReadRow(L, 2), ReadRow(L, 3), ReadRow(L, 4)};
  }
  return 0;
}

int SetToIdentity(lua_State* L) {
  Matrix33* self = frLuaToOrientation(L, 1);
  if (!self || lua_gettop(L) != 1) frLuaRaiseError(L, "orientation.setToIdentity() : Bad parameters.");
  *self = Identity();
  return 0;
}

int CopyTo(lua_State* L) {
  Matrix33* self = frLuaToOrientation(L, 1);
  Matrix33* target = frLuaToOrientation(L, 2);
  if (!self || !target) frLuaRaiseError(L, "orientation.copy() - bad parameters.\n");
  *target = *self;
  return 0;
}

template <int kRow>
int GetRow(lua_State* L) {
  static const char* const kMessages[] = {"orientation.getR() : Bad parameter.", "orientation.getU() : Bad parameter.",
                                          "orientation.getF() : Bad parameter."};
  const Matrix33* self = SelfOrRaise(L, kMessages[kRow]);
  return frLuaPushVisitor::ForMethod(L).VisitVector3((&self->R)[kRow]);
}

template <int kRow>
int SetRow(lua_State* L) {
  static const char* const kMessages[] = {"orientation.setRow1() : Bad parameters.",
                                          "orientation.setRow2() : Bad parameters.",
                                          "orientation.setRow3() : Bad parameters."};
  Matrix33* self = frLuaToOrientation(L, 1);
  if (!self || !lua_isvector3(L, 2)) frLuaRaiseError(L, kMessages[kRow]);
  (&self->R)[kRow] = ReadRow(L, 2);
  return frLuaPushVisitor::ForMethod(L).VisitOrientation(*self);
}

void SinCos(float angle, float& s, float& c) {
  __m128 cosine;
  s = _mm_cvtss_f32(FastSinCos(_mm_set_ss(angle), &cosine));
  c = _mm_cvtss_f32(cosine);
}

// Turns about the frame's own R (0), U (1) or F (2) row.
template <int kAxis>
int RotateOwn(lua_State* L) {
  static const char* const kMessages[] = {"orientation.rotateR() : Bad parameter.",
                                          "orientation.rotateU() : Bad parameter.",
                                          "orientation.rotateF() : Bad parameter."};
  Matrix33* m = SelfOrRaise(L, kMessages[kAxis]);
  float s, c;
  SinCos(float(frLuaReadNumber(L, 2)), s, c);
  const Matrix33 old = *m;
  if (kAxis == 0) {
    m->U = Add(Scale(old.U, c), Scale(old.F, s));
    m->F = Sub(Scale(old.F, c), Scale(old.U, s));
  } else if (kAxis == 1) {
    m->R = Sub(Scale(old.R, c), Scale(old.F, s));
    m->F = Add(Scale(old.R, s), Scale(old.F, c));
  } else {
    m->R = Add(Scale(old.R, c), Scale(old.U, s));
    m->U = Sub(Scale(old.U, c), Scale(old.R, s));
  }
  return frLuaPushVisitor::ForMethod(L).VisitOrientation(*m);
}

// Turns every row about the outer X (0), Y (1) or Z (2) axis by -angle.
template <int kAxis>
int RotateOuter(lua_State* L) {
  static const char* const kMessages[] = {"orientation.rotateX() : Bad parameter.",
                                          "orientation.rotateY() : Bad parameter.",
                                          "orientation.rotateZ() : Bad parameter."};
  Matrix33* m = SelfOrRaise(L, kMessages[kAxis]);
  const float angle = -float(frLuaReadNumber(L, 2));
  if (kAxis == 0) Mat33RotateX(*m, angle);
  if (kAxis == 1) Mat33RotateY(*m, angle);
  if (kAxis == 2) Mat33RotateZ(*m, angle);
  return frLuaPushVisitor::ForMethod(L).VisitOrientation(*m);
}

int Rotate(lua_State* L) {
  if (lua_gettop(L) > 3) frLuaRaiseError(L, "orientation.rotate() : invalid number of parameters");
  Matrix33* m = frLuaToOrientation(L, 1);
  if (!m || !lua_isvector3(L, 2)) frLuaRaiseError(L, "orientation.rotate() : Bad parameter.");
  Vec4 axis = ReadRow(L, 2);
  float angle;
  if (lua_gettop(L) == 2) {
    angle = std::sqrt(Dot(axis, axis));
    if (!(angle > 1e-20f)) return frLuaPushVisitor::ForMethod(L).VisitOrientation(*m);  // no turn: self unchanged
    axis = Scale(axis, 1.0f / angle);
  } else {
    angle = float(frLuaReadNumber(L, 3));
  }
  Mat33RotateAxis(*m, axis, angle);
  return frLuaPushVisitor::ForMethod(L).VisitOrientation(*m);
}

template <void (*kBuild)(Matrix33&, const Vec4&)>
int OrientOne(lua_State* L, const char* message) {
  Matrix33* m = frLuaToOrientation(L, 1);
  if (!m || !lua_isvector3(L, 2)) frLuaRaiseError(L, message);
  Matrix33 built;
  kBuild(built, ReadRow(L, 2));
  *m = built;
  return frLuaPushVisitor::ForMethod(L).VisitOrientation(*m);
}

template <void (*kBuild)(Matrix33&, const Vec4&, const Vec4&)>
int OrientTwo(lua_State* L, const char* message) {
  Matrix33* m = frLuaToOrientation(L, 1);
  if (!m || !lua_isvector3(L, 2) || !lua_isvector3(L, 3)) frLuaRaiseError(L, message);
  Matrix33 built;
  kBuild(built, ReadRow(L, 2), ReadRow(L, 3));
  *m = built;
  return frLuaPushVisitor::ForMethod(L).VisitOrientation(*m);
}

int OrientR(lua_State* L) { return OrientOne<Mat33OrientR>(L, "orientation.orientR() : Bad parameters."); }
int OrientU(lua_State* L) { return OrientOne<Mat33OrientU>(L, "orientation.orientU() : Bad parameters."); }
int OrientF(lua_State* L) { return OrientOne<Mat33OrientF>(L, "orientation.orientF() : Bad parameters."); }
int OrientRU(lua_State* L) { return OrientTwo<Mat33OrientRU>(L, "orientation.orientRU() : Bad parameters."); }
int OrientRF(lua_State* L) { return OrientTwo<Mat33OrientRF>(L, "orientation.orientRF() : Bad parameters."); }
int OrientUF(lua_State* L) { return OrientTwo<Mat33OrientUF>(L, "orientation.orientUF() : Bad parameters."); }
int OrientUR(lua_State* L) { return OrientTwo<Mat33OrientUR>(L, "orientation.orientUR() : Bad parameters."); }
int OrientFR(lua_State* L) { return OrientTwo<Mat33OrientFR>(L, "orientation.orientFR() : Bad parameters."); }
int OrientFU(lua_State* L) { return OrientTwo<Mat33OrientFU>(L, "orientation.orientFU() : Bad parameters."); }

int MulVecOr(lua_State* L) {
  const Matrix33* m = frLuaToOrientation(L, 1);
  if (!m || !lua_isvector3(L, 2)) frLuaRaiseError(L, "orientation.libMulVecOr() : Bad parameters.");
  const Vec4 v = ReadRow(L, 2);
  return frLuaPushVisitor::ForMethod(L).VisitVector3(Add(Add(Scale(m->R, v.x), Scale(m->U, v.y)), Scale(m->F, v.z)));
}

int MulOrVec(lua_State* L) {
  const Matrix33* m = frLuaToOrientation(L, 1);
  if (!m || !lua_isvector3(L, 2)) frLuaRaiseError(L, "orientation.libMulOrVec() : Bad parameters.");
  const Vec4 v = ReadRow(L, 2);
  return frLuaPushVisitor::ForMethod(L).VisitVector3(Row(Dot(m->R, v), Dot(m->U, v), Dot(m->F, v)));
}

float Element(const Matrix33& m, int i, int j) { return (&(&m.R)[i].x)[j]; }

int DecomposeToVector3(lua_State* L) {
  const Matrix33& m = *SelfOrRaise(L, "orientation.libDecomposeToVector3() : Bad parameters.");
  float q[3], w;
  const float trace = Element(m, 0, 0) + Element(m, 1, 1) + Element(m, 2, 2);
  if (trace > 0.0f) {
    const float s = std::sqrt(trace + 1.0f);
    w = s * 0.5f;
    const float k = 0.5f / s;
    q[0] = (Element(m, 1, 2) - Element(m, 2, 1)) * k;
    q[1] = (Element(m, 2, 0) - Element(m, 0, 2)) * k;
    q[2] = (Element(m, 0, 1) - Element(m, 1, 0)) * k;
  } else {
    int i = 0;
    if (Element(m, 0, 0) < Element(m, 1, 1)) i = 1;
    if (Element(m, 2, 2) > Element(m, i, i)) i = 2;
    const int j = (i + 1) % 3, k = (j + 1) % 3;
    float s = std::sqrt(Element(m, i, i) - (Element(m, j, j) + Element(m, k, k)) + 1.0f);
    q[i] = s * 0.5f;
    if (s != 0.0f) s = 0.5f / s;
    w = (Element(m, j, k) - Element(m, k, j)) * s;
    q[j] = (Element(m, i, j) + Element(m, j, i)) * s;
    q[k] = (Element(m, i, k) + Element(m, k, i)) * s;
  }
  const Vec4 axis = Row(q[0], q[1], q[2]);
  const float length = std::sqrt(Dot(axis, axis));
  if (length == 0.0f) return frLuaPushVisitor::ForMethod(L).VisitVector3(axis);
  return frLuaPushVisitor::ForMethod(L).VisitVector3(Scale(axis, 2.0f * std::atan2(length, w) / length));
}

int Slerp(lua_State* L) {
  const Matrix33* a = frLuaToOrientation(L, 1);
  const Matrix33* b = frLuaToOrientation(L, 2);
  if (!a || !b) frLuaRaiseError(L, "orientation.slerp() : Bad parameter(s).");
  float t = float(frLuaReadNumber(L, 3));
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  Vec4 qa, qb;
  Mat33ToQuat(qa, *a);
  Mat33ToQuat(qb, *b);
  const float d = qa.x * qb.x + qa.y * qb.y + qa.z * qb.z + qa.w * qb.w;
  // The blend's correction term brings the linear mix close to a true slerp.
  const float e = 1.0f - 0.9f * std::fabs(d);
  const float h = 0.45f * e * e;
  const float tc = t * (t * (2.0f * h * t - 3.0f * h) + 1.0f + h);
  float q[4];
  const float* pa = &qa.x;
  const float* pb = &qb.x;
  for (int i = 0; i < 4; ++i) q[i] = d > 0.0f ? pa[i] + (pb[i] - pa[i]) * tc : pa[i] - (pb[i] + pa[i]) * tc;
  const float inverse = 1.0f / std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  static const float kIdentity[4] = {0, 0, 0, 1};
  for (int i = 0; i < 4; ++i) {
    q[i] *= inverse;
    if (!std::isfinite(q[i])) q[i] = kIdentity[i];
  }
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  const Matrix33 out{Row(2 * x * x + 2 * w * w - 1, 2 * (x * y + w * z), 2 * (x * z - w * y)),
                     Row(2 * (x * y - w * z), 2 * y * y + 2 * w * w - 1, 2 * (y * z + w * x)),
                     Row(2 * (x * z + w * y), 2 * (y * z - w * x), 2 * z * z + 2 * w * w - 1)};
  return frLuaPushVisitor::ForFunction(L).VisitOrientation(out);
}

int Transpose(lua_State* L) {
  Matrix33* m = SelfOrRaise(L, "orientation.transpose() : Bad parameters.");
  const Matrix33 old = *m;
  m->R = Row(old.R.x, old.U.x, old.F.x);
  m->U = Row(old.R.y, old.U.y, old.F.y);
  m->F = Row(old.R.z, old.U.z, old.F.z);
  return frLuaPushVisitor::ForMethod(L).VisitOrientation(*m);
}

int Invert(lua_State* L) {
  Matrix33* m = SelfOrRaise(L, "orientation.invert() : Bad parameters.");
  Matrix33 inverse;
  Mat33Inverse(inverse, *m);
  *m = inverse;
  return frLuaPushVisitor::ForMethod(L).VisitOrientation(*m);
}

int ForceNormalisation(lua_State* L) {
  Matrix33* m = SelfOrRaise(L, "orientation.forceNormalisation() : Bad parameters.");
  const Vec4 r = Normalise(Cross(m->U, m->F));
  const Vec4 f = Normalise(m->F);
  m->R = r;
  m->F = f;
  m->U = Cross(f, r);
  return frLuaPushVisitor::ForMethod(L).VisitOrientation(*m);
}

int Eq(lua_State* L) {
  const Matrix33* a = frLuaToOrientation(L, 1);
  const Matrix33* b = frLuaToOrientation(L, 2);
  if (!a || !b) frLuaRaiseError(L, "orientation.__eq : Bad parameters.");
  bool same = true;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) same = same && Element(*a, i, j) == Element(*b, i, j);
  lua_pushboolean(L, same);
  return 1;
}

int Mul(lua_State* L) {
  const Matrix33* a = frLuaToOrientation(L, 1);
  const Matrix33* b = frLuaToOrientation(L, 2);
  if (!a || !b) frLuaRaiseError(L, "orientation.__mul : Bad parameters.");
  Matrix33 out;
  for (int i = 0; i < 3; ++i) {
    const Vec4& r = (&a->R)[i];
    (&out.R)[i] = Add(Add(Scale(b->R, r.x), Scale(b->U, r.y)), Scale(b->F, r.z));
  }
  return frLuaPushVisitor::ForFunction(L).VisitOrientation(out);
}

void Functions(lua_State* L) {
  static const struct {
    const char* name;
    lua_CFunction function;
  } kFunctions[] = {
      {"new", New},
      {"set", Set},
      {"setToIdentity", SetToIdentity},
      {"copyto", CopyTo},
      {"getR", GetRow<0>},
      {"getU", GetRow<1>},
      {"getF", GetRow<2>},
      {"setRow1", SetRow<0>},
      {"setRow2", SetRow<1>},
      {"setRow3", SetRow<2>},
      {"rotateR", RotateOwn<0>},
      {"rotateU", RotateOwn<1>},
      {"rotateF", RotateOwn<2>},
      {"rotateX", RotateOuter<0>},
      {"rotateY", RotateOuter<1>},
      {"rotateZ", RotateOuter<2>},
      {"rotate", Rotate},
      {"orientR", OrientR},
      {"orientU", OrientU},
      {"orientF", OrientF},
      {"orientRU", OrientRU},
      {"orientRF", OrientRF},
      {"orientUF", OrientUF},
      {"orientUR", OrientUR},
      {"orientFR", OrientFR},
      {"orientFU", OrientFU},
      {"mulVecOr", MulVecOr},
      {"mulOrVec", MulOrVec},
      {"decomposeToVector3", DecomposeToVector3},
      {"slerp", Slerp},
      {"transpose", Transpose},
      {"invert", Invert},
      {"forceNormalisation", ForceNormalisation},
      {"__mul", Mul},
  };
  for (const auto& f : kFunctions) frLuaSetFunction({L}, f.name, f.function, -1);
}

}  // namespace

const frLuaClassDesc kOrientationClass{.name = &kOrientationName,
                                       .preload = OrientationClass::Preload,
                                       .gc = frLuaFreeValue,
                                       .eq = Eq,
                                       .functions = Functions};

int frLuaPushVisitor::VisitOrientation(const Matrix33& rotation) {
  frLuaNewOrientation(out, rotation);
  return ++resultCount;
}

bool frLuaIsOrientation(lua_State* L, int index) { return OrientationClass::Is(L, index); }
Matrix33* frLuaToOrientation(lua_State* L, int index) { return OrientationClass::To<Matrix33>(L, index); }
void frLuaRequireOrientation(lua_State* L) { OrientationClass::Require(L); }
void frLuaNewOrientation(lua_State* L, const Matrix33& value) { OrientationClass::PushValue(L, value); }

int frLuaPushVisitor::VisitVector3AndOrientation(const Vec4& position, const Matrix33& orientation) {
  VisitVector3(position);
  return VisitOrientation(orientation);
}

void LuaPreload_orientation(lua_State* L) { OrientationClass::Preload(L); }
