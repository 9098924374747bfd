// Do-nothing entries of the modules listed in GameModuleStubs.h.
#include "Code/Game/GameModuleStubs.h"

#include <new>

#include "Code/Game/Legacy/LegacyGameMode.h"
#include "Code/Game/MessagePost.h"

void LoadFrontEnd() {}

