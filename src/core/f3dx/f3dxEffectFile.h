// One compiled effect read whole from a loose file (a ".fxb" of the game's
// effect folder) through the kit's file layer and loaded into a context; the
// file's bytes are freed once the effect holds its own copy.
#pragma once

class f3dxContext;
class f3dxEffect;

// Null (and a report naming the file) when the file cannot be read or holds
// no usable effect, or without a context.
f3dxEffect* EffectLoadFile(f3dxContext* context, const char* path);
