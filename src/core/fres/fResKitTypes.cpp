// Descriptors and registrars of the nineteen resource types. A type whose
// registrar has no extension of its own passes its type name.
#include "core/fres/fResKitTypes.h"

#include "core/fres/fResManager.h"
#include "core/runtime/fModule.h"

const fResTypeDescriptor g_fResKitTypes[kResKitTypeCount] = {
    {"VRAX", "Animation", 267, "mani"},
    {"VRAX", "AnimationSet", 257, "manis"},
    {"VRAX", "BlendHierarchy", 14, "hier"},
    {"VRAX", "HierarchyMapping", 11, "amxml"},
    {"QK2K", "TextureRegion", 2, "TextureRegion"},
    {"QK2K", "FontAuthored", 2, "FontAuthored"},
    {"VRAX", "IrradianceVolume", 1, "irradianceVolume"},
    {"QK2K", "SoundEffectDesc", 1, "sfx"},
    {"VRAX", "model2", 8, "mdl2"},
    {"VRAX", "modelSet2", 8, "ms2"},
    {"VRAX", "Font", 2, "fct"},
    {"QK2K", "QKAudio", 2, "aud"},
    {"QK2K", "Hitcheck2D", 2, "Hitcheck2D"},
    {"VRAX", "LuaModule", 3, "lua"},
    {"QK2K", "Sprite", 102, "Sprite"},
    {"VRAX", "Text", 1, "txt"},
    {"VRAX", "Texture", 2, "tex"},
    {"VRAX", "landscape", 9, "landscape"},
    {"VRAX", "FragmentMaterial", 2, "fgm"},
};

namespace {
struct Registrar {
  fModuleCounter users;
  fResType* type = nullptr;
};
Registrar s_registrars[kResKitTypeCount];
}  // namespace

fResType* fResKitTypeRegister(fResKitType kind, fResTypeFactory factory) {
  if (kind >= kResKitTypeCount) return nullptr;
  Registrar& r = s_registrars[kind];
  ModuleStart(r.users, [&] {
    const fResTypeDescriptor& d = g_fResKitTypes[kind];
    r.type = factory ? factory(d) : new fResType(d.tag, d.name, d.version, d.extension);
  });
  if (!r.type) ModuleStop(r.users, [] {});
  return r.type;
}

void fResKitTypeUnregister(fResKitType kind) {
  if (kind >= kResKitTypeCount) return;
  Registrar& r = s_registrars[kind];
  ModuleStop(r.users, [&] {
    delete r.type;
    r.type = nullptr;
  });
}

fResType* fResKitTypeStart(fResKitType kind, fResTypeFactory factory) {
  if (kind >= kResKitTypeCount) return nullptr;
  ModuleStart(g_fResModuleCount, fResInitialise);
  fResType* type = fResKitTypeRegister(kind, factory);
  if (!type) ModuleStop(g_fResModuleCount, fResShutdown);
  return type;
}

void fResKitTypeStop(fResKitType kind) {
  if (kind >= kResKitTypeCount || s_registrars[kind].users.count == 0) return;  // no hold to drop
  fResKitTypeUnregister(kind);
  ModuleStop(g_fResModuleCount, fResShutdown);
}

fResType* fResKitTypeGet(fResKitType kind) {
  return kind < kResKitTypeCount ? s_registrars[kind].type : nullptr;
}

fString fResKitTypeExtension(fResKitType kind) {
  if (kind >= kResKitTypeCount) return fString();
  if (fResType* type = fResKitTypeGet(kind)) return type->Extension();
  return fString(g_fResKitTypes[kind].extension).ToLower();
}

fString fResKitQualifiedName(fResKitType kind, const fString& name, bool qualify) {
  if (!qualify) return name;
  fString qualified = name;
  qualified += ':';
  qualified += fResKitTypeExtension(kind);
  return qualified;
}
