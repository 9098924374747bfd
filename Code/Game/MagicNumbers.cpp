// The rows the game reads, in their table order: the GUI colours, the audio
// dampings and levels, then the two font sizes. The colour rows hold 0..255
// channel values.
#include "Code/Game/MagicNumbers.h"

#include "core/runtime/StricmpStringMap.h"

namespace {

struct MagicNumber {
  const char* name;
  float value;
};

const MagicNumber kMagicNumbers[] = {
    {"GUI_BaseLightR", 227.0f},
    {"GUI_BaseLightG", 201.0f},
    {"GUI_BaseLightB", 161.0f},
    {"GUI_BaseDarkR", 200.0f},
    {"GUI_BaseDarkG", 157.0f},
    {"GUI_BaseDarkB", 130.0f},
    {"GUI_UserLightR", 199.0f},
    {"GUI_UserLightG", 160.0f},
    {"GUI_UserLightB", 113.0f},
    {"GUI_UserDarkR", 227.0f},
    {"GUI_UserDarkG", 201.0f},
    {"GUI_UserDarkB", 161.0f},
    {"GUI_TRCTextR", 0.0f},
    {"GUI_TRCTextG", 0.0f},
    {"GUI_TRCTextB", 0.0f},
    {"Audio_MinigameSFXDamping", 0.55f},
    {"Audio_MinigameMusicDamping", 0.6f},
    {"Audio_MinigameMusicLevel", 0.75f},
    {"Audio_ConversationDamping", 0.4f},
    {"Audio_ConversationDampingHandheld", 0.5f},
    {"Audio_MovieVolumeMultiplier", 1.0f},
    {"StandardFontSize", 32.0f},
    {"SmallFontSize", 22.0f},
};

}  // namespace

bool FindMagicNumber(const fString& name, float* value) {
  const char* text = name.CStr() ? name.CStr() : "";
  for (const MagicNumber& row : kMagicNumbers) {
    if (StricmpCompare(row.name, text) != 0) continue;
    if (value) *value = row.value;
    return true;
  }
  return false;
}

float GetNumberResource(const fString& name) {
  float value = 0.0f;
  // A missing name is silent: the diagnostic text goes to no output.
  return FindMagicNumber(name, &value) ? value : 0.0f;
}
