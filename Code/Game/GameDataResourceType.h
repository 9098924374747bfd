// The game's plain data resource types (TextureRegion and FontAuthored here;
// Hitcheck2D and Sprite share the type class): the loaded block is used as it
// lies in the overlay, so a resource object only carries the block's address
// and the memory a resource takes is the block's whole allocation (the rest
// of its read block when it shares its part's allocation). Each of
// the two types is registered by a Start when it is not registered yet, and
// deleted by any Stop: registrations are not counted. Each Start holds the
// resource system until its Stop.
#pragma once
#include <cstdint>

#include "core/fres/fResKitTypes.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/fres/fResType.h"

// {the kit's resource-object interface, the loaded block}.
class GameDataResource final : public fResDataLoader {
 public:
  // Null when memory runs out.
  static GameDataResource* Create(void* block);
  void* Block() const { return m_block; }

 private:
  explicit GameDataResource(void* block) : m_block(block) {}
  void* m_block;
};

class GameDataResourceType final : public fResType {
 public:
  using fResType::fResType;
  void* CreateResourceObject(void* data) override;
  bool GetMemoryUsage(fResMemoryUsage& out, void* data) override { return GetBlockLayout(out, data); }
  // The format makes the data the whole block: its readers take it from the record on.
  void ClaimRanges(const fResRecordReader&, fResClaims& out) const override { out.RestOfBlock(); }
  // {0, usable size of the block's allocation, or the rest of its read block
  // when the data does not start one}; always true.
  static bool GetBlockLayout(fResMemoryUsage& out, const void* data);
};

// The factory the counted registrars take for every game data type.
fResType* MakeGameDataResourceType(const fResTypeDescriptor& descriptor);

struct TextureRegionType {
  static void Start();
  static void Stop();
  static fResType* Get();  // null while not registered
};

struct FontAuthoredType {
  static void Start();
  static void Stop();
  static fResType* Get();
};
