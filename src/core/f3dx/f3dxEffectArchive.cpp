// Reading and walking the effect archive. Every count and offset of the file
// is checked against its size with 64-bit sums before it is followed.
#include "core/f3dx/f3dxEffectArchive.h"

#include <cstring>

#include "core/device/f3dDevice.h"
#include "core/device/f3dShader.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/files/fFile.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"

namespace {

constexpr uint32_t kHeaderBytes = 40;
constexpr uint32_t kMemberBytes = 12;
constexpr uint64_t kReadBuffer = 65536;

uint32_t Word(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

void Refuse(const char* path, const char* why) {
  ReportMessage(kReportError, nullptr, TempFormat("effect archive %s refused: %s", path, why), "f3dx", 0, __FILE__,
                __LINE__, __func__);
}

}  // namespace

void EffectArchiveFree(f3dxEffectArchive* archive) {
  MemFree(archive->block);
  *archive = f3dxEffectArchive{};
}

bool EffectArchiveOpen(f3dxEffectArchive* archive, uint8_t* block, uint32_t size, const char* path) {
  *archive = f3dxEffectArchive{};
  if (size < kHeaderBytes) {
    Refuse(path, "too short for its header");
    MemFree(block);
    return false;
  }
  const uint8_t* b = block;
  const uint32_t shaders = Word(b + 12), members = Word(b + 20), names = Word(b + 28), blobs = Word(b + 36);
  const uint32_t memberCount = Word(b + 16);
  const bool fits = shaders <= size && members <= size && names <= size && blobs <= size &&
                    uint64_t(members) + uint64_t(memberCount) * kMemberBytes <= size;
  if (!fits) {
    Refuse(path, "an offset or the member table lies outside the file");
    MemFree(block);
    return false;
  }
  archive->block = block;
  archive->size = size;
  archive->header = b;
  archive->directory = b + 16;
  archive->shaders = b + shaders;
  archive->members = b + members;
  archive->names = b + names;
  archive->blobs = b + blobs;
  std::memcpy(&archive->shaderCount, b + 6, 2);
  archive->memberCount = memberCount;
  return true;
}

bool EffectArchiveRead(f3dxEffectArchive* archive, const char* path) {
  *archive = f3dxEffectArchive{};
  fFile file(path, kFileOpenRead, nullptr, kReadBuffer);
  if (!FileIsGood(&file) || !FileIsOpen(&file)) {
    Refuse(path, "cannot be opened");
    return false;
  }
  const uint64_t size = FileGetSize(&file);
  if (size < kHeaderBytes) {
    Refuse(path, "too short for its header");
    return false;
  }
  // The whole file goes into one kit block, and kit memory lies below 2 GiB.
  if (size > kMaxArchiveBytes) {
    Refuse(path, "larger than the 2 GiB one block of kit memory holds");
    return false;
  }
  auto* block = static_cast<uint8_t*>(MemAlloc(size));
  if (!block) return false;
  if (FileReadBuffered(&file, block, size) != int64_t(size)) {
    Refuse(path, "short read");
    MemFree(block);
    return false;
  }
  return EffectArchiveOpen(archive, block, uint32_t(size), path);
}

namespace {

// A member loaded earlier in the walk, held until the walk ends, so that a
// later member with the same blob bytes becomes an instance of its shared part.
struct EarlierMember {
  uint64_t hash;
  const uint8_t* blob;
  uint32_t size;
  f3dxEffect* effect;
};

uint64_t BlobHash(const uint8_t* bytes, uint32_t size) {
  uint64_t h = 14695981039346656037ull;
  for (uint32_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

}  // namespace

void EffectArchiveWalk(f3dxContext* context, const f3dxEffectArchive& archive, f3dxEffectArchiveVisitor* visitor,
                       const char* path) {
  const uint8_t* end = archive.block + archive.size;
  // The table's record walk stops at the first record that does not fit.
  f3dShaderTable* table = nullptr;
  if (f3dDevice* device = context->Device())
    table = device->CreateShaderTable(reinterpret_cast<const f3dShaderRecord*>(archive.shaders), archive.shaderCount,
                                      uint32_t(end - archive.shaders));
  auto* earlier = static_cast<EarlierMember*>(MemAlloc(sizeof(EarlierMember) * (archive.memberCount + 1)));
  uint32_t earlierCount = 0;
  for (uint32_t i = 0; i < archive.memberCount; ++i) {
    const uint8_t* entry = archive.members + kMemberBytes * i;
    const uint32_t nameAt = Word(entry), blobAt = Word(entry + 4), present = Word(entry + 8);
    const uint64_t namesLeft = uint64_t(end - archive.names), blobsLeft = uint64_t(end - archive.blobs);
    const char* name = nameAt < namesLeft ? reinterpret_cast<const char*>(archive.names + nameAt) : nullptr;
    if (name && !std::memchr(name, 0, size_t(end - reinterpret_cast<const uint8_t*>(name)))) name = nullptr;
    const bool named = name != nullptr;
    if (!named) {
      // Without its name a member cannot be registered; the visitor still
      // sees it so the table order is kept.
      Refuse(path, "a member name lies outside the file");
      name = "";
    }
    f3dxEffect* effect = nullptr;
    // Member blobs start at any byte; the loader reads them by copy.
    if (present && named && blobAt < blobsLeft) {
      const uint8_t* blob = archive.blobs + blobAt;
      uint16_t include = 0;
      uint32_t size = uint32_t(end - blob);
      if (size >= 64) std::memcpy(&include, blob + 62, 2);
      // A blob's own size word, when it fits, bounds what the loader may read,
      // so members with equal bytes over that size are equal effects.
      const uint32_t stated = size >= 12 ? Word(blob + 8) : 0;
      const bool sized = stated >= sizeof(f3dxEffectBlob) && stated <= size;
      if (sized) size = stated;
      const uint64_t hash = sized ? BlobHash(blob, size) : 0;
      for (uint32_t k = 0; sized && k < earlierCount && !effect; ++k)
        if (earlier[k].hash == hash && earlier[k].size == size && std::memcmp(earlier[k].blob, blob, size) == 0)
          effect = EffectInstanceOf(earlier[k].effect, blob);
      if (!effect) {
        effect = EffectLoad(context, blob, size, include == 1, table);
        if (effect && sized && earlier) {
          effect->AddRef();
          earlier[earlierCount++] = {hash, blob, size, effect};
        }
      }
    } else if (present) {
      Refuse(path, "a member's blob lies outside the file");
    }
    visitor->Visit(name, effect);
  }
  for (uint32_t k = 0; k < earlierCount; ++k) earlier[k].effect->Release();
  MemFree(earlier);
  if (table) table->Release();
}

bool EffectArchiveLoad(f3dxContext* context, const char* path, f3dxEffectArchiveVisitor* visitor) {
  f3dxEffectArchive archive;
  if (!EffectArchiveRead(&archive, path)) return false;
  EffectArchiveWalk(context, archive, visitor, path);
  EffectArchiveFree(&archive);
  return true;
}
