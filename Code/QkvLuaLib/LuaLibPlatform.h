// LuaLib's platform services: the three control settings and named
// preferences (DWORD values under the kit's registry key), the platform
// user and achievements, the command line, the player's region, the platform
// name, opening an address, and the debugging hooks. Each is a thin call into
// the part that owns the state; none keeps any of its own.
#pragma once
#include <cstdint>

#include "lua/stdlib/lualibs.h"

extern const luaL_Reg kLuaLibPlatformFunctions[];

// Region codes of geographic (nation) ids.
enum : int32_t {
  kRegionJapan = 1,
  kRegionUS = 16,
  kRegionOther = 0x7FFFFFFF,
};
int32_t RegionFromGeoId(int32_t geoId);
// The region of the nation id the platform information gathered at start-up.
int32_t GetRegion();
