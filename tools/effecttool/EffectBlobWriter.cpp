// Blob layout: the 112-byte header, then names, descriptors, instance,
// shared and global values, key table, program list, relocations, source
// path, the (empty) pair section and the shader records end to end, each
// section 4-aligned unless the parts ask for a packed blob (readers ask for
// no alignment; the fuzz seeds are packed).
#include "tools/effecttool/EffectBlobWriter.h"

#include <cstring>

namespace {

uint32_t Records(const std::vector<EffectBlobRecord>& r, size_t at) {
  if (at >= r.size()) return 1;
  const uint16_t flags = r[at].flags;
  if (!(flags & 1)) return 1;
  const uint32_t children = (flags >> 2) & 0xFF;
  uint32_t total = 1;
  if (flags & 2) {
    for (uint32_t i = 0; i < children; ++i) total += Records(r, at + total);
  } else if (children) {
    total += children * Records(r, at + 1);
  }
  return total;
}

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void Align(std::vector<uint8_t>& b) {
  while (b.size() % 4) b.push_back(0);
}
// One section's bytes, padded to a word unless the blob is packed.
template <class T>
void Append(std::vector<uint8_t>& b, const std::vector<T>& v, bool packed) {
  const auto* p = reinterpret_cast<const uint8_t*>(v.data());
  b.insert(b.end(), p, p + v.size() * sizeof(T));
  if (!packed) Align(b);
}

}  // namespace

uint16_t EffectBlobName(EffectBlobParts& parts, const std::string& name) {
  for (size_t i = 0; i < parts.names.size(); ++i)
    if (parts.names[i] == name) return uint16_t(i);
  parts.names.push_back(name);
  return uint16_t(parts.names.size() - 1);
}

std::vector<uint8_t> WriteEffectBlob(const EffectBlobParts& p) {
  std::vector<uint8_t> b(112, 0);
  uint16_t top = 0, localTop = 0, localRecords = 0;
  for (size_t r = 0; r < p.records.size();) {
    const uint32_t n = Records(p.records, r);
    ++top;
    if ((p.records[r].slot & 3) != 2) {
      ++localTop;
      localRecords = uint16_t(localRecords + n);
    }
    r += n;
  }
  Put32(b, 0, 0x6678010A);
  Put32(b, 4, 0x66336478);
  Put16(b, 12, 1);
  Put16(b, 14, uint16_t(p.names.size()));
  Put16(b, 16, uint16_t(p.records.size()));
  Put16(b, 18, localRecords);
  Put16(b, 20, top);
  Put16(b, 22, localTop);
  Put16(b, 24, p.techniqueCount);
  Put16(b, 26, uint16_t(p.keys.size()));
  Put16(b, 28, uint16_t(p.program.size()));
  Put16(b, 30, uint16_t(p.relocations.size()));
  Put16(b, 32, p.sharedShaders ? 0xFFFF : uint16_t(p.shaders.size()));
  const uint16_t words[] = {p.instanceStateCount,   p.sharedStateCount, p.instanceBindingCount, p.sharedBindingCount,
                            p.techniquePos,         p.instanceStatePos, p.sharedStatePos,       p.instanceBindingPos,
                            p.sharedBindingPos,     uint16_t(p.instanceValues.size()), p.instanceBlockBytes,
                            uint16_t(p.sharedValues.size()), p.sharedBlockBytes, uint16_t(p.include ? 1 : 0)};
  for (size_t i = 0; i < sizeof words / 2; ++i) Put16(b, 36 + 2 * i, words[i]);
  auto section = [&](size_t field) { Put32(b, field, uint32_t(b.size() - field)); };
  section(64);
  for (const std::string& n : p.names) {
    b.insert(b.end(), n.begin(), n.end());
    b.push_back(0);
    Align(b);
  }
  section(68);
  Append(b, p.records, p.packed);
  section(72);
  Append(b, p.instanceValues, p.packed);
  section(76);
  Append(b, p.sharedValues, p.packed);
  section(80);
  Append(b, p.globalValues, p.packed);
  section(84);
  Append(b, p.keys, p.packed);
  section(88);
  Append(b, p.program, p.packed);
  section(92);
  Append(b, p.relocations, p.packed);
  section(96);
  b.insert(b.end(), p.sourcePath.begin(), p.sourcePath.end());
  b.push_back(0);
  if (!p.packed) Align(b);
  section(100);
  section(104);
  for (const auto& s : p.shaders) b.insert(b.end(), s.begin(), s.end());
  if (!p.packed) Align(b);
  Put32(b, 8, uint32_t(b.size()));
  return b;
}
