// Resource handles by name for the script classes and the GUI: a name is
// qualified with the TextureRegion type's extension, so "Icons_A" finds the
// resource "Icons_A:textureregion" of the given resource set.
#pragma once
#include "core/fres/fResHandle.h"

class fResSymbolSource;

// A handle of name + ":" + the TextureRegion extension when qualify is set,
// of the name alone otherwise, looked up in set.
fResHandle ResourceHandleFromQualifiedName(const char* name, fResSymbolSource* set, bool qualify);
