// The game's loose effect files ("effects\binaries\win32\*.fxb"): read whole
// through the kit's file stream into a buffer, loaded into the f3dx context,
// and the buffer freed again.
#pragma once

class f3dxContext;
class f3dxEffect;

// A new effect (one reference), or null when the file is missing, empty,
// unreadable or not an effect.
f3dxEffect* LoadEffectFile(f3dxContext* context, const char* path);
