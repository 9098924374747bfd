// Resource handles by qualified name (see the header).
#include "Code/lualib/ResourceHandle.h"

#include "Code/Game/GameDataResourceType.h"
#include "core/runtime/fString.h"

fResHandle ResourceHandleFromQualifiedName(const char* name, fResSymbolSource* set, bool qualify) {
  fString full(name ? name : "");
  if (qualify) {
    // The type names its extension once registered; before that the name it registers with.
    fResType* type = TextureRegionType::Get();
    full = full.ConcatCString(":");
    full = full.ConcatCString(type ? type->Extension().CStr() : "textureregion");
  }
  return fResHandle(full, set);
}
