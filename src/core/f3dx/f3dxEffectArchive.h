// The effect archive: one file of shader records shared by all its effects, a
// member table and the named effect blobs. The archive is outside input, so
// reading proves the header's offsets and the member table lie in the file,
// and the walk proves each member's name and blob before loading it; a bad
// member reaches the visitor as null, a bad header fails the whole walk.
#pragma once
#include <cstdint>

class f3dxContext;
class f3dxEffect;

// The largest archive read: the whole file is one block of kit memory, which
// lies below 2 GiB. The effect tool writes no larger archive.
constexpr uint32_t kMaxArchiveBytes = 0x7FFFFFFF;

struct f3dxEffectArchive {
  uint8_t* block = nullptr;  // the whole file, MemAlloc'd
  uint32_t size = 0;
  const uint8_t* header = nullptr;
  const uint8_t* directory = nullptr;  // byte 16: member count, member table offset
  const uint8_t* shaders = nullptr;
  const uint8_t* members = nullptr;
  const uint8_t* names = nullptr;
  const uint8_t* blobs = nullptr;
  uint16_t shaderCount = 0;
  uint32_t memberCount = 0;
};

// Receives every member in table order; owns the effect reference it gets.
class f3dxEffectArchiveVisitor {
 public:
  virtual void Visit(const char* name, f3dxEffect* effect) = 0;

 protected:
  ~f3dxEffectArchiveVisitor() = default;
};

// True when the whole file was read and its header and member table fit it;
// on false the archive holds no block.
bool EffectArchiveRead(f3dxEffectArchive* archive, const char* path);
// The same checks over a MemAlloc'd block of archive bytes, which the archive
// then owns (freed here on false); `path` names it in reports.
bool EffectArchiveOpen(f3dxEffectArchive* archive, uint8_t* block, uint32_t size, const char* path);
// Builds the shared shader table and hands every member to the visitor. A
// member whose blob bytes equal an earlier member's becomes a new instance of
// that member's shared part, so equal members intern to one effect.
void EffectArchiveWalk(f3dxContext* context, const f3dxEffectArchive& archive, f3dxEffectArchiveVisitor* visitor,
                       const char* path);
void EffectArchiveFree(f3dxEffectArchive* archive);
// Reads the archive, builds the shared shader table and loads every member
// through the visitor; false (and no visitor calls) when the file is bad.
bool EffectArchiveLoad(f3dxContext* context, const char* path, f3dxEffectArchiveVisitor* visitor);
