#include "Code/QkvLuaLib/LuaLibFamilies.h"

#include "Code/QkvLuaLib/LuaLibDisplay.h"
#include "Code/QkvLuaLib/LuaLibFlow.h"
#include "Code/QkvLuaLib/LuaLibInput.h"
#include "Code/QkvLuaLib/LuaLibObjects.h"
#include "Code/QkvLuaLib/LuaLibParticles.h"
#include "Code/QkvLuaLib/LuaLibPlatform.h"
#include "Code/QkvLuaLib/LuaLibSaveData.h"
#include "Code/QkvLuaLib/LuaLibWorld.h"
#include "Code/QkvLuaLib/QkvLuaLib.h"

// Pad and keyboard queries come first: scripts cannot tell the order apart,
// but it keeps the table's layout stable from build to build.
const luaL_Reg* const kLuaLibFamilies[] = {
    kLuaLibInputFunctions,
    kLuaLibObjectFunctions,
    kLuaLibWorldFunctions,
    kLuaLibParticleFunctions,
    kLuaLibSaveDataFunctions,
    kLuaLibDisplayFunctions,
    kLuaLibFlowFunctions,
    kLuaLibPlatformFunctions,
    kLuaLibStubFunctions,
    nullptr,
};
