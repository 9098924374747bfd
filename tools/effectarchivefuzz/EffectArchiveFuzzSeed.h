// The valid archive the effect archive fuzz target edits: the effect fuzz
// target's blob twice (equal members become instances of one shared part), a
// member without an effect, a small blob of its own and one with shaders,
// and last one with operands of every object kind.
// Shared with a unit test that proves every member loads, so edits start from
// a walkable file. Packed, the archive's parts, its member blobs and their
// sections lie end to end at odd offsets, and one more member draws with the
// archive's shared shader records, whose sizes and bytecode are odd too.
#pragma once
#include <cstdint>
#include <vector>

#include "tools/effectfuzz/EffectFuzzSeed.h"
#include "tools/effecttool/EffectCompiler.h"

inline std::vector<uint8_t> EffectArchiveFuzzSeed(bool packed = false) {
  EffectBlobParts small;
  small.techniqueCount = 1;
  small.program = {2, EffectBlobName(small, "main"), 3, 0, 18};
  small.records.push_back({0, EffectBlobName(small, "c_ref"), 4, 0x8000 | (3 << 1)});
  small.instanceValues = {7, 0, 0, 0};
  small.instanceBlockBytes = 4;
  small.packed = packed;
  const std::vector<uint8_t> blob = EffectFuzzSeed(packed);
  std::vector<EffectArchiveMember> members = {{"seed", blob},
                                              {"none", {}},
                                              {"twin", blob},
                                              {"small", WriteEffectBlob(small)},
                                              {"shaded", EffectFuzzShaderSeed(packed)}};
  std::vector<std::vector<uint8_t>> shaders;
  if (packed) members.push_back({"sharing", EffectFuzzShaderSeed(true, &shaders)});
  members.push_back({"kinds", EffectFuzzKindSeed(packed)});
  return WriteEffectArchive(shaders, members, packed);
}
