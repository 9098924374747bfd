// The valid blob the effect fuzz target edits: every parameter kind the
// loader treats differently (bank 0, texture, a shared array, a global), a
// state and a binding record, a variant and a constant program. Shared with
// a unit test that proves it loads, so the edits start from a loadable blob.
// A second blob carries its own shaders, whose records (input tables
// included) the edits reach, so drawing with it builds input layouts. Packed,
// each blob's sections lie end to end at odd offsets, and its shader records
// have odd sizes with their bytecode at odd bytes.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/effecttool/EffectBlobWriter.h"
#include "tools/effecttool/EffectCompiler.h"

inline std::vector<uint8_t> EffectFuzzSeed(bool packed = false) {
  EffectBlobParts p;
  p.packed = packed;
  const uint16_t t = EffectBlobName(p, "main");
  p.records = {{0, EffectBlobName(p, "c_colour"), 16, 0x8000 | (7 << 1) | (3 << 7)},
               {16, EffectBlobName(p, "t_tex"), 4, 0x8400 | (9 << 1)},
               {1 | (2 << 2), EffectBlobName(p, "c_arr"), 8, 0x8000 | 1 | (2 << 2)},
               {0 | 1, EffectBlobName(p, "c_a"), 4, 0x8000 | (3 << 1)},
               {4 | 1, EffectBlobName(p, "c_b"), 4, 0x8000 | (3 << 1)},
               {2, EffectBlobName(p, "gTime"), 16, 0x9000 | (7 << 1) | (3 << 7)}};
  p.records[2].slot = 1;
  p.records[3].slot = 1;
  p.records[4].slot = 4 | 1;
  p.instanceValues = std::vector<uint8_t>(20, 1);
  p.instanceBlockBytes = 28;
  p.sharedValues = std::vector<uint8_t>(8, 2);
  p.sharedBlockBytes = 16;
  p.globalValues = std::vector<uint8_t>(16, 3);
  p.keys = {1, 2};
  // Technique table, a state record, a binding record, the program, a constant program.
  p.techniqueCount = 1;
  p.instanceStateCount = 1;
  p.instanceStatePos = 2;
  p.instanceBindingCount = 1;
  p.instanceBindingPos = 7;
  p.program = {10, t,
               20, 4, 1, 0, 4,      // sampler description, filter from c_colour
               24, 16, 20,          // binding of t_tex with the sampler
               3, 2, 9, 1, 0, 24,   // alpha ref from gTime, pixel stage 0
               17, 1, 1, 1, 0, 22,  // variant on c_a
               15, 0, 1, 27, 18,    // pixel floats from the constant program at 27
               6, 0, 99};
  p.relocations = {11};
  return WriteEffectBlob(p);
}

// Operands of every object kind, so that single edits turn them into
// operands of another kind: blend, depth-stencil, raster and sampler state
// records, one binding of a texture with a sampler state and one with a word
// nothing fills (zero at load, left empty), a technique setting the three
// states and binding both to pixel stages, and one whose blend and stages
// name words nothing fills (they set no object). The initial values cover
// the object words with 0xA5 bytes, which must never be taken for objects.
inline std::vector<uint8_t> EffectFuzzKindSeed(bool packed = false) {
  EffectBlobParts p;
  p.packed = packed;
  const uint16_t t = EffectBlobName(p, "main");
  const uint16_t e = EffectBlobName(p, "empty");
  p.records = {{0, EffectBlobName(p, "t_tex"), 4, 0x8400 | (9 << 1)},
               {4, EffectBlobName(p, "c_v"), 4, 0x8800 | (3 << 1)}};
  p.instanceValues = std::vector<uint8_t>(40, 0xA5);
  p.instanceBlockBytes = 40;
  p.techniqueCount = 2;
  p.instanceStateCount = 4;
  p.instanceStatePos = 4;
  p.instanceBindingCount = 2;
  p.instanceBindingPos = 18;
  p.program = {24, t, 37, e,
               8, 1, 1, 1, 4,   // blend: alpha test from c_v
               12, 2, 0,        // depth-stencil
               16, 3, 0,        // raster
               20, 4, 0,        // sampler
               24, 0, 20,       // binding of t_tex with the sampler state
               28, 0, 32,       // binding of t_tex with a word nothing fills
               0, 8, 1, 12, 2, 16, 9, 2, 0, 24, 1, 28, 18,
               0, 36, 9, 2, 0, 36, 2, 32, 18};  // 37: words nothing fills
  return WriteEffectBlob(p);
}

// A shader record with `filler` bytes put before its bytecode.
inline std::vector<uint8_t> EffectFuzzShiftedCode(std::vector<uint8_t> record, uint32_t filler) {
  uint32_t size, codeOffset;
  std::memcpy(&size, record.data() + 8, 4);
  std::memcpy(&codeOffset, record.data() + 32, 4);
  record.insert(record.begin() + 32 + codeOffset, filler, 0xA5);
  size += filler;
  codeOffset += filler;
  std::memcpy(record.data() + 8, &size, 4);
  std::memcpy(record.data() + 32, &codeOffset, 4);
  return record;
}

// A vertex shader reading position, normal, colour and two texture
// coordinates (the second one no fuzz stream carries), a pixel shader, and a
// technique drawing with both. With `shared` the records go there (with
// their bytecode shifted when packed) and the blob refers to them.
inline std::vector<uint8_t> EffectFuzzShaderSeed(bool packed = false,
                                                 std::vector<std::vector<uint8_t>>* shared = nullptr) {
  const char* text =
      "float4x4 c_transform = 1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1\n"
      "vertexshader VS\nvs_2_0\ndcl_position v0\ndcl_normal v1\ndcl_color v2\ndcl_texcoord v3\n"
      "dcl_texcoord1 v4\ndp4 oPos.x, v0, c0\ndp4 oPos.y, v0, c1\ndp4 oPos.z, v0, c2\ndp4 oPos.w, v0, c3\n"
      "add r0, v1, v2\nmov oD0, r0\nmov oT0, v3\nmov oT1, v4\nend\n"
      "pixelshader PS\nps_2_0\ndcl v0\nmov oC0, v0\nend\n"
      "technique Shaded\n  shaders VS PS\n  vsfloat 0 c_transform\nend\n";
  EffectBlobParts parts;
  std::string error;
  const size_t before = shared ? shared->size() : 0;
  if (!CompileEffect("effectfuzz.fx", text, parts, error, shared)) std::abort();
  std::vector<std::vector<uint8_t>>& records = shared ? *shared : parts.shaders;
  for (size_t i = before; packed && i < records.size(); ++i)
    records[i] = EffectFuzzShiftedCode(records[i], uint32_t(2 * (i - before) + 1));
  parts.packed = packed;
  return WriteEffectBlob(parts);
}
