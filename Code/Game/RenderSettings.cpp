#include "Code/Game/RenderSettings.h"

#include <new>

#include "Code/Game/SettingsFile.h"
#include "core/runtime/f3dColour.h"
#include "core/runtime/fMemory.h"

BloomSettings::BloomSettings(bool flag) : on(flag), float1(flag ? 0.45f : 1.0f), float2(flag ? 0.2f : 0.0f) {}

void BloomSettings::Set(float f1, float f2, float f3, float f4, float f5, bool withColour, uint32_t argb, int32_t i1,
                        int32_t i2, int32_t i3, const float* floats) {
  on = 1;
  float1 = f1;
  float2 = f2;
  float3 = f3;
  float4 = f4;
  float5 = f5;
  float4Set = f4 >= 0.0f ? 1 : 0;
  hasColour = withColour ? 1 : 0;
  if (withColour) colour = argb;
  int1 = i1;
  int2 = i2;
  int3 = i3;
  flagA = flagB = 0;
  wordA = wordB = 0;
  for (int i = 0; i < 10; ++i) floats6to15[i] = floats[i];
  lastFlag = 0;
}

FogSettings::FogSettings(bool flag)
    : on(flag),
      colour(f3dColour::FromFloatRGBA(0.5f, 0.5f, 0.5f, 1.0f).argb),
      value1(0.9f),
      value2(flag ? 0.85f : 0.99f),
      start(flag ? 0.2f : 0.0f),
      end(flag ? 0.2f : 0.0f),
      value5(1.0f),
      value6(0.0f),
      mode(flag ? 3 : 0) {}

void FogSettings::Set(uint32_t argb, float v1, float v2, float s, float e, float v5, float v6, int32_t m) {
  on = 1;
  colour = argb;
  value1 = v1;
  value2 = v2;
  start = s;
  end = e < 0.0f ? s : e;
  value5 = v5;
  value6 = v6;
  mode = m;
}

void WaterFogSettings::Set(bool, int32_t v1, int32_t v2, uint32_t argb) {
  on = 1;
  value1 = v1;
  value2 = v2;
  colour = argb;
}

const float ExtendedSettings::kFirst[15] = {0.0f, 45.0f, 0.22f, 3.2f, 4.0f, 3.2f, 4.0f, 0.04f,
                                            0.95f, 0.0f, 0.85f, 0.95f, 0.03f, 1.0f, 0.6f};
const float ExtendedSettings::kLast[14] = {10.0f, 30.0f, 80.0f, 260.0f, 0.05f, 6.0f, 0.03f,
                                           3.1f,  0.14f, 2.6f,  0.24f,  2.6f,  4.0f, -1.0f};

ExtendedSettings::ExtendedSettings() : values{} {
  constexpr uint32_t first = sizeof kFirst / sizeof kFirst[0], last = sizeof kLast / sizeof kLast[0];
  static_assert(first + last <= kCount);
  for (uint32_t i = 0; i < first; ++i) values[i] = kFirst[i];
  for (uint32_t i = 0; i < last; ++i) values[kCount - last + i] = kLast[i];
}

void DOFSettings::Set(bool o, bool f2, float nearS, float farS, int32_t i1, int32_t i2, float v5, float v6, float v7,
                      const int32_t& i3) {
  on = o;
  flag2 = f2;
  nearStart = nearS;
  farStart = farS;
  int1 = i1;
  int2 = i2;
  value5 = v5;
  value6 = v6;
  value7 = v7;
  int3 = i3;
}

GraphicsQuality* GetGraphicsQuality() {
  static GraphicsQuality* s_record = nullptr;
  if (!s_record) {
    void* memory = MemAlloc(sizeof(GraphicsQuality));
    if (memory) s_record = new (memory) GraphicsQuality;
  }
  return s_record;
}

void GraphicsQuality::Apply(bool initialise, bool useStored) {
  if (requestedLevel == currentLevel && !initialise) return;
  SettingsFile* file = SettingsFile::Open(fString("options.txt"));
  if (initialise && requestedLevel < 0) {
    requestedLevel = maximumLevel;
    if ((kind == 0 || kind == 3) && requestedLevel > 2) requestedLevel = 2;
    int32_t stored = 0;
    if (useStored && file && file->GetInt(fString("GraphicalQuality"), &stored)) requestedLevel = stored;
  }
  if (requestedLevel < minimumLevel) requestedLevel = minimumLevel;
  if (requestedLevel > maximumLevel) requestedLevel = maximumLevel;
  currentLevel = requestedLevel;
  if (!file) return;
  int32_t stored = 0;
  if (!file->GetInt(fString("GraphicalQuality"), &stored) || stored != currentLevel) {
    file->SetInt(fString("GraphicalQuality"), currentLevel);
    file->Save();
  }
  delete file;
}
