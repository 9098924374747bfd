// The resource types of the kit and the game: their descriptors, and one
// counted registrar per type. The first start of a registrar starts the
// resource system and constructs the type (the owning subsystem may pass a
// factory for its own derived type); the last stop destroys it.
#pragma once
#include <cstdint>

#include "core/fres/fResHandle.h"
#include "core/fres/fResType.h"

struct fResTypeDescriptor {
  const char* tag;
  const char* name;
  uint32_t version;
  const char* extension;  // as the registrar passes it; stored lower-cased
};

enum fResKitType : uint32_t {
  kResTypeAnimation,
  kResTypeAnimationSet,
  kResTypeBlendHierarchy,
  kResTypeHierarchyMapping,
  kResTypeTextureRegion,
  kResTypeFontAuthored,
  kResTypeIrradianceVolume,
  kResTypeSoundEffectDesc,
  kResTypeModel2,
  kResTypeModelSet2,
  kResTypeFont,
  kResTypeQKAudio,
  kResTypeHitcheck2D,
  kResTypeLuaModule,
  kResTypeSprite,
  kResTypeText,
  kResTypeTexture,
  kResTypeLandscape,
  kResTypeFragmentMaterial,
  kResKitTypeCount
};

extern const fResTypeDescriptor g_fResKitTypes[kResKitTypeCount];

using fResTypeFactory = fResType* (*)(const fResTypeDescriptor& descriptor);

// Adds one user of the type; the first builds it (a plain fResType when no
// factory is given). Returns the type, null when it could not be built. Each
// start holds the resource system (counted: the first hold of any user starts
// it); a start whose type could not be built holds nothing.
fResType* fResKitTypeStart(fResKitType kind, fResTypeFactory factory = nullptr);
// Drops one user and its hold; the last user destroys the type, the last hold
// shuts the resource system down. A stop without a start does nothing.
void fResKitTypeStop(fResKitType kind);
// The same without a hold of its own, for a type registered beside another
// that holds the system for both (AnimationSet beside Animation).
fResType* fResKitTypeRegister(fResKitType kind, fResTypeFactory factory);
void fResKitTypeUnregister(fResKitType kind);
// The registered type, null while it has no users.
fResType* fResKitTypeGet(fResKitType kind);

// The extension that qualifies names of the kind: the registered type's, else
// the descriptor's (lower-cased, as the type stores it).
fString fResKitTypeExtension(fResKitType kind);
// `name`, or with `qualify` "name:extension" of the kind.
fString fResKitQualifiedName(fResKitType kind, const fString& name, bool qualify);

// A handle of one kit resource type, bound on construction to the name in the source.
template <fResKitType Kind>
class fResKitHandle : public fResHandle {
 public:
  fResKitHandle(const fString& name, fResSymbolSource* source, bool qualify)
      : fResHandle(fResKitQualifiedName(Kind, name, qualify), source) {}
};
using AnimationHandle = fResKitHandle<kResTypeAnimation>;
using Model2Handle = fResKitHandle<kResTypeModel2>;
using TextureHandle = fResKitHandle<kResTypeTexture>;
using SpriteHandle = fResKitHandle<kResTypeSprite>;
using FontHandle = fResKitHandle<kResTypeFont>;
