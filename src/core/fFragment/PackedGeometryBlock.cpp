// Packed geometry relocation (see the header). One walk serves both forms: it
// checks every read and every array against the block's end, and writes the
// slots only on the second pass, so a block that does not fit is left as it
// was stored.
#include "core/fFragment/PackedGeometryBlock.h"

#include <cstring>

namespace {

constexpr uint64_t kNoLimit = ~uint64_t(0);

uint64_t AlignUp(uint64_t p, uint64_t a) { return (p + a - 1) & ~(a - 1); }

// The walk over absolute addresses. `end` is one past the last byte the block
// may use; any array or read beyond it stops the walk.
struct Walk {
  uint64_t end;
  bool write;
  bool ok = true;

  // Takes `bytes` at p (which must lie within the block) and returns the
  // position after them.
  uint64_t Take(uint64_t p, uint64_t bytes) {
    if (!ok || p > end || bytes > end - p) ok = false;
    return p + bytes;
  }
  template <typename T>
  T Read(uint64_t at) {
    T value{};
    if (!ok || at > end || sizeof(T) > end - at) {
      ok = false;
      return value;
    }
    std::memcpy(&value, reinterpret_cast<const void*>(uintptr_t(at)), sizeof(T));
    return value;
  }
  void Slot(fPtr32<uint8_t>& slot, uint64_t p, bool present) {
    if (write) slot = present ? reinterpret_cast<uint8_t*>(uintptr_t(p)) : nullptr;
  }
  // One array of `count` records of `size` bytes at p: the slot takes p, or
  // null when there are none; returns the position after it.
  uint64_t Array(fPtr32<uint8_t>& slot, uint64_t p, uint64_t count, uint64_t size, bool present = true) {
    if (!present || count == 0) {
      Slot(slot, 0, false);
      return p;
    }
    p = Take(p, count * size);
    Slot(slot, p - count * size, true);
    return p;
  }

  uint64_t HitMesh(uint64_t meshAt, uint64_t p) {
    // The sub-record itself lies inside its member, which was checked.
    auto* mesh = reinterpret_cast<HitMeshBlock*>(uintptr_t(meshAt));
    const uint32_t vertices = mesh->vertexCount, triangles = mesh->triangleCount, words = mesh->wordCount;
    if (mesh->nodeHeader.Word() != 0) {
      p = AlignUp(p, 16);
      const uint64_t headerAt = p;
      p = Take(p, sizeof(HitMeshNodeHeader));
      Slot(mesh->nodeHeader, headerAt, true);
      if (!ok) return p;
      auto* header = reinterpret_cast<HitMeshNodeHeader*>(uintptr_t(headerAt));
      p = AlignUp(p, 16);
      p = Array(header->nodes, p, header->nodeCount, 80);
      p = Array(header->entries, p, header->entryCount, 4);
    }
    p = AlignUp(p, 16);
    p = Array(mesh->vertices, p, vertices, 12);
    p = Array(mesh->triangles, p, triangles, 6);
    p = Array(mesh->flags, p, triangles, 1);
    p = AlignUp(p, 4);
    p = Array(mesh->words, p, words, 4);
    if (mesh->triangleWords.Word() != 0) {
      p = AlignUp(p, 4);
      p = Array(mesh->triangleWords, p, triangles, 4);
    }
    return p;
  }

  uint64_t Block(PackedGeometryBlock* b) {
    const uint64_t start = uintptr_t(b);
    uint64_t p = Take(start, sizeof(PackedGeometryBlock));
    if (!ok) return 0;
    const uint64_t n1 = b->count48;
    p = Array(b->records48, p, n1, 48);
    const uint64_t groupsAt = p;
    p = Array(b->groups, p, n1, 32);
    p = Array(b->records40, p, n1, 40, b->records40.Word() != 0);
    p = Array(b->records4, p, b->count4, 4);
    p = Array(b->records24, p, b->count24, 24);
    p = Array(b->records52, p, b->count52, 52);
    p = Array(b->records80, p, b->count80, 80);
    p = Array(b->perRecord4, p, n1, 4, b->perRecord4.Word() != 0);
    p = Array(b->extra4, p, b->extraCount, 4, b->extra4.Word() != 0);
    p = Array(b->bytes, p, b->byteCount, 1);
    p = AlignUp(p, 4);
    if (!ok) return 0;
    auto group = [&](uint64_t g) { return reinterpret_cast<PackedGeometryGroup*>(uintptr_t(groupsAt + 32 * g)); };
    // Member-pointer arrays, group by group.
    const uint64_t pointersAt = p;
    for (uint64_t g = 0; g < n1 && ok; ++g) {
      PackedGeometryGroup* r = group(g);
      const uint64_t n = r->memberCount, at = p;
      p = Take(p, 4 * n);
      if (write) r->members = n ? reinterpret_cast<fPtr32<uint8_t>*>(uintptr_t(at)) : nullptr;
    }
    if (!ok) return 0;
    // Members, each on a 16-byte boundary and sized by the kind it holds.
    const uint64_t membersStart = p;
    uint64_t pointerAt = pointersAt;
    for (uint64_t g = 0; g < n1 && ok; ++g)
      for (uint64_t m = 0, n = group(g)->memberCount; m < n && ok; ++m, pointerAt += 4) {
        p = AlignUp(p, 16);
        const uint32_t kind = Read<uint32_t>(p);
        const uint64_t memberAt = p;
        p = Take(p, PackedGeometryMemberSize(kind));
        if (ok && write)
          *reinterpret_cast<fPtr32<uint8_t>*>(uintptr_t(pointerAt)) = reinterpret_cast<uint8_t*>(uintptr_t(memberAt));
      }
    if (!ok) return 0;
    // Nested triangle meshes of kind-8 members, in member order; the members'
    // places are walked again as above.
    uint64_t q = membersStart;
    for (uint64_t g = 0; g < n1 && ok; ++g)
      for (uint64_t m = 0, n = group(g)->memberCount; m < n && ok; ++m) {
        q = AlignUp(q, 16);
        const uint32_t kind = Read<uint32_t>(q);
        if (kind == 8) p = HitMesh(q + 96, p);
        q += PackedGeometryMemberSize(kind);
      }
    p = AlignUp(p, 16);
    if (!ok || p - start > 0xFFFFFFFFu) {
      ok = false;
      return 0;
    }
    if (write) b->totalSize = uint32_t(p - start);
    return p;
  }
};

}  // namespace

uint32_t PackedGeometryMemberSize(uint32_t kind) {
  switch (kind) {
    case 0: return 48;
    case 1: case 6: return 96;
    case 2: case 3: case 5: case 7: return 64;
    case 8: return 192;
    default: return 0;
  }
}

uint8_t* PackedGeometryBlock::Relocate(PackedGeometryBlock* block) {
  Walk walk{kNoLimit, true};
  return reinterpret_cast<uint8_t*>(uintptr_t(walk.Block(block)));
}

uint8_t* PackedGeometryBlock::Relocate(PackedGeometryBlock* block, uint64_t size) {
  if (!block) return nullptr;
  const uint64_t end = uintptr_t(block) + size;
  Walk check{end, false};
  check.Block(block);
  if (!check.ok) return nullptr;
  Walk walk{end, true};
  return reinterpret_cast<uint8_t*>(uintptr_t(walk.Block(block)));
}

void LayOutHitMeshArrays(HitMeshBlock* mesh, uint8_t** position) {
  Walk walk{kNoLimit, true};
  *position = reinterpret_cast<uint8_t*>(uintptr_t(walk.HitMesh(uintptr_t(mesh), uintptr_t(*position))));
}
