// The textureregion value class: a rectangle of texture coordinates on one
// texture with its size in pixels. Bindings read regions with
// frLuaToTextureRegion and push copies with frLuaNewTextureRegion (callbacks'
// results: frLuaPushVisitor::VisitTextureRegion).
#pragma once
#include "Code/Game/TextureRegion.h"
#include "lua/lua.h"

// The region a textureregion wrapper holds; null for any other value.
TextureRegion* frLuaToTextureRegion(lua_State* L, int index);
// A new wrapper holding a copy of the region (nil when the class cannot be had).
void frLuaNewTextureRegion(lua_State* L, const TextureRegion& region);
// The loaded texture of that name in the overlays, else the GUI's null
// texture (the loaded "NullTexture"), else null. No handle is kept.
fTextureResource* TextureByNameOrNull(const char* name);
