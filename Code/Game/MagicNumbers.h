// The game's compiled-in table of named tuning numbers, looked up by name
// ignoring case in table order; a name no row holds reads 0.
#pragma once

#include "core/runtime/fString.h"

bool FindMagicNumber(const fString& name, float* value);
float GetNumberResource(const fString& name);
