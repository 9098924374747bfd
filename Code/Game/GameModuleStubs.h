// The one list of game and kit modules that the application object and the
// game manager call before those modules exist. Each entry has its final name
// and does nothing; a creator answers null, and every caller tests the
// pointer, as it must for a failed allocation anyway. The issue that builds a
// module deletes its entries here and includes the module's own header.
#pragma once
#include <cstdint>

#include "Code/Game/GameGUI.h"
#include "Code/Game/GameOptions.h"
#include "Code/Game/Language.h"
#include "Code/Game/RenderSettings.h"
#include "Code/Game/Screen.h"
#include "Code/Game/TextLookup.h"
#include "Code/LuaParticleManager.h"
#include "Code/lualib/VelmarshLib.h"
#include "Code/world/Hitcheck2D.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/ParticleRender.h"
#include "Code/world/ParticleSystem.h"
#include "Code/world/PhysicsWorld.h"
#include "core/finput/ControllerManager.h"
#include "core/runtime/fMaths.h"
#include "core/runtime/fString.h"
#include "core/f3dx/IrradianceVolume.h"
#include "res/frFont/frFont.h"
#include "res/frLandscape/fLandscape.h"

class f3dDevice;
class f3dxContext;
class fResSymbolSource;
class LegacyGameMode;
class QuendrickApp;


