// The Legacy states' audio sink.
#include "Code/Game/Legacy/LegacyAudio.h"

namespace {
LegacyAudio* g_audio = nullptr;
}

LegacyAudio* GetLegacyAudio() { return g_audio; }
void SetLegacyAudio(LegacyAudio* audio) { g_audio = audio; }
