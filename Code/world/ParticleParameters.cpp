// The "Quasi2D" particle kind's parameter table. The types are fixed data; the
// name hashes and block offsets are filled by a static initialiser, before
// any code can look a parameter up.
#include "Code/world/ParticleParameters.h"

#include "core/runtime/HashMap.h"

namespace {

struct Source {
  const char* name;
  uint16_t offset;
};

constexpr Source kQuasi2DSource[kQuasi2DParameterCount] = {
    {"NumParticles", 0},          {"Lifetime", 4},          {"InitialAge", 8},
    {"MaterialName", 12},         {"UVTopLeft", 80},        {"UVBottomRight", 96},
    {"AnimationFrames", 112},     {"MaxLinearAttractors", 116}, {"AlphaDelayTime", 120},
    {"AlphaInTime", 124},         {"AlphaOutTime", 128},    {"MinSize", 132},
    {"MaxSize", 136},             {"Drag", 140},            {"WobbleSize", 144},
    {"Gravity", 160},             {"StartColour", 176},     {"EndColour", 180},
    {"SpinMax", 184},             {"StartGrowSize", 188},   {"EndGrowSize", 192},
    {"GrowInTime", 196},          {"GrowOutTime", 200},     {"RotSpeed3D", 204},
    {"AnimationSpeed", 208},      {"WindEffectMultiplier", 212}, {"EmitterSize", 224},
    {"EmitterCone", 240},         {"EmitterConeZ", 244},    {"VolumeSize", 248},
    {"InitialSpeedMin", 252},     {"InitialSpeedMax", 256}, {"EmitterPos", 272},
    {"EmitterDir", 288},          {"Trigger", 304},         {"Stopped", 308},
    {"InitialFacingDirection", 320},
};

ParticleParamInfo g_quasi2D[kQuasi2DParameterCount] = {
    {0, kParticleInteger, 0}, {0, kParticleFloat, 0},   {0, kParticleFloat, 0},   {0, kParticleText, 0},
    {0, kParticleFloat2, 0},  {0, kParticleFloat2, 0},  {0, kParticleInteger, 0}, {0, kParticleInteger, 0},
    {0, kParticleFloat, 0},   {0, kParticleFloat, 0},   {0, kParticleFloat, 0},   {0, kParticleFloat, 0},
    {0, kParticleFloat, 0},   {0, kParticleFloat, 0},   {0, kParticleFloat, 0},   {0, kParticleFloat3, 0},
    {0, kParticleColour, 0},  {0, kParticleColour, 0},  {0, kParticleFloat, 0},   {0, kParticleFloat, 0},
    {0, kParticleFloat, 0},   {0, kParticleFloat, 0},   {0, kParticleFloat, 0},   {0, kParticleFloat, 0},
    {0, kParticleFloat, 0},   {0, kParticleFloat, 0},   {0, kParticleFloat3, 0},  {0, kParticleFloat, 0},
    {0, kParticleFloat, 0},   {0, kParticleFloat, 0},   {0, kParticleFloat, 0},   {0, kParticleFloat, 0},
    {0, kParticleFloat3, 0},  {0, kParticleFloat3, 0},  {0, kParticleInteger, 0}, {0, kParticleInteger, 0},
    {0, kParticleFloat3, 0},
};

bool FillQuasi2D() {
  for (uint32_t i = 0; i < kQuasi2DParameterCount; ++i) {
    g_quasi2D[i].nameHash = NameHashNoCase(kQuasi2DSource[i].name);
    g_quasi2D[i].offset = kQuasi2DSource[i].offset;
  }
  return true;
}

const bool g_quasi2DFilled = FillQuasi2D();

}  // namespace

const ParticleKindTable g_particleKindQuasi2D = {"Quasi2D", NameHashNoCase("Quasi2D"), kQuasi2DParameterCount,
                                               g_quasi2D};

const ParticleParamInfo* ParticleKindFindParameter(const ParticleKindTable& kind, const char* name) {
  if (!name) return nullptr;
  uint32_t hash = NameHashNoCase(name);
  for (uint32_t i = 0; i < kind.parameterCount; ++i)
    if (kind.parameters[i].nameHash == hash) return &kind.parameters[i];
  return nullptr;
}
