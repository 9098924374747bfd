// Render styles: a style text "name=replacement|..." swaps the materials of
// one model object, and three process-wide fallback maps (filled by the
// effects set-up at low graphics levels) redirect materials for every later
// style and model instance.
#pragma once
#include "core/runtime/StricmpStringMap.h"

namespace RenderStyleFallbacks {
// Read by the level the script library creates.
StricmpStringMap& General();
// Read by every 3D game object.
StricmpStringMap& Objects3D();
// Read by every bloom model.
StricmpStringMap& BloomModels();
}  // namespace RenderStyleFallbacks

// map[material] = a copy of the fallback text.
void SetRenderStyleFallback(StricmpStringMap& map, const char* material, const char* fallback);
// The general map's entry.
void SetRenderStyleFallback(const char* material, const char* fallback);

// Whether a 3D object's style text means "no style": empty, or "normal" in any case.
bool IsNormalRenderStyle(const char* text);
