// Effect blobs and shader records laid down field by field from their format,
// not by the blob writer, with their parts wherever the format lets them lie:
// a blob's sections after the names start at a chosen byte modulo 4 or end to
// end with no padding, shader records follow one another whatever their size,
// and a record's bytecode starts at any byte of it.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/fMemory.h"
#include "platform/d3dx/d3dxShader.h"
#include "tests/support/HandLaid.h"

struct HandLaidEffect {
  std::vector<std::string> names{""};  // name 0 is the empty string
  std::vector<uint16_t> descriptors;    // four words a record: slot, name, size, flags
  uint16_t localRecords = 0, parameters = 0, localParameters = 0;
  uint16_t techniques = 0, techniquePos = 0;
  uint16_t instanceStates = 0, instanceStatePos = 0, sharedStates = 0, sharedStatePos = 0;
  uint16_t instanceBindings = 0, instanceBindingPos = 0, sharedBindings = 0, sharedBindingPos = 0;
  std::vector<uint8_t> instanceValues;
  uint16_t instanceBlock = 0;
  std::vector<uint8_t> sharedValues;
  uint16_t sharedBlock = 0;
  std::vector<uint8_t> globalValues;
  std::vector<uint32_t> keys;
  std::vector<uint16_t> program;
  std::vector<uint16_t> relocations;
  std::string sourcePath = "hand.fx";          // not read
  std::vector<uint16_t> pairs;                // not read
  std::vector<std::vector<uint8_t>> shaders;  // whole records, end to end
  bool sharedShaders = false;                 // shader count 0xFFFF
  // Where the sections after the names start: at the first byte whose
  // position modulo 4 is `residue`, or right where the previous one ended
  // when it is negative.
  int residue = -1;

  // The blob's bytes; sectionAt[i] is where the section of offset field
  // 64 + 4i starts.
  std::vector<uint8_t> Lay(std::vector<size_t>* sectionAt = nullptr) const {
    HandLaid b;
    b.U32(0x6678010A).U32(0x66336478);
    const size_t total = b.At();
    b.U32(0).U16(1).U16(uint32_t(names.size()));
    b.U16(uint32_t(descriptors.size() / 4)).U16(localRecords).U16(parameters).U16(localParameters);
    b.U16(techniques).U16(uint32_t(keys.size())).U16(uint32_t(program.size())).U16(uint32_t(relocations.size()));
    b.U16(sharedShaders ? 0xFFFF : uint32_t(shaders.size())).U16(0);
    b.U16(instanceStates).U16(sharedStates).U16(instanceBindings).U16(sharedBindings);
    b.U16(techniquePos).U16(instanceStatePos).U16(sharedStatePos).U16(instanceBindingPos).U16(sharedBindingPos);
    b.U16(uint32_t(instanceValues.size())).U16(instanceBlock).U16(uint32_t(sharedValues.size())).U16(sharedBlock);
    b.U16(0);  // not an include
    size_t field[12];
    for (size_t& f : field) f = b.At(), b.U32(0);
    if (sectionAt) sectionAt->clear();
    auto section = [&](int i) {
      while (i > 0 && residue >= 0 && int(b.At() % 4) != residue) b.U8(0);
      b.Set32(field[i], uint32_t(b.At() - field[i]));
      if (sectionAt) sectionAt->push_back(b.At());
    };
    section(0);  // at byte 112; each name padded to a word from here
    for (const std::string& n : names) b.Text(n).PadTo(4);
    section(1);
    for (uint16_t w : descriptors) b.U16(w);
    section(2);
    b.Bytes(instanceValues);
    section(3);
    b.Bytes(sharedValues);
    section(4);
    b.Bytes(globalValues);
    section(5);
    for (uint32_t k : keys) b.U32(k);
    section(6);
    for (uint16_t w : program) b.U16(w);
    section(7);
    for (uint16_t w : relocations) b.U16(w);
    section(8);
    b.Text(sourcePath);
    section(9);
    for (uint16_t w : pairs) b.U16(w);
    section(10);
    for (const std::vector<uint8_t>& r : shaders) b.Bytes(r);
    b.Set32(total, uint32_t(b.At()));
    return b.Data();
  }
};

// Direct3D bytecode of shader assembly text (empty, with a test failure, when
// the text does not assemble).
inline std::vector<uint8_t> AssembledCode(const char* text) {
  LPD3DXBUFFER code = nullptr;
  if (FAILED(D3DXAssembleShader(text, UINT(std::strlen(text)), nullptr, nullptr, 0, &code, nullptr)) || !code) {
    ADD_FAILURE() << "does not assemble: " << text;
    return {};
  }
  const auto* at = static_cast<const uint8_t*>(code->GetBufferPointer());
  std::vector<uint8_t> bytes(at, at + code->GetBufferSize());
  code->Release();
  return bytes;
}

// A shader record of `total` bytes: the header, `code` (Direct3D bytecode)
// at byte `codeAt`, the input table {name, usage, index} after it, filler
// elsewhere.
struct HandInput {
  std::string name;
  uint8_t usage, index;
};
inline std::vector<uint8_t> HandShaderRecord(uint16_t kind, const std::vector<uint8_t>& code, size_t codeAt,
                                             const std::vector<HandInput>& inputs, size_t total) {
  HandLaid table;
  for (const HandInput& in : inputs) table.Text(in.name).U8(in.usage).U8(in.index);
  const size_t tableAt = codeAt + code.size();
  HandLaid r;
  r.U32(0x68610008).U32(0x66336473).U32(uint32_t(total));
  r.U32(0x1234567u + uint32_t(total));  // hash: any value
  r.U16(1).U16(kind).U16(uint32_t(inputs.size())).U16(0).U16(0).U16(0);
  r.U32(uint32_t(tableAt - 28));  // from its own field
  r.U32(uint32_t(codeAt - 32));
  while (r.At() < codeAt) r.U8(0xEE);
  r.Bytes(code).Bytes(table.Data());
  while (r.At() < total) r.U8(0xEE);
  std::vector<uint8_t> bytes = r.Data();
  bytes.resize(total);  // a caller asking for fewer bytes gets a cut record
  return bytes;
}

// The bytes of `blob` in a kit-heap block (16-byte aligned) `offset` bytes
// in, so the blob starts at that byte past a 16-byte boundary and ends where
// the block does.
class PlacedBlob {
 public:
  PlacedBlob(const std::vector<uint8_t>& blob, size_t offset)
      : m_block(static_cast<uint8_t*>(MemAlloc(offset + blob.size()))), m_offset(offset), m_size(blob.size()) {
    std::memcpy(m_block + offset, blob.data(), blob.size());
  }
  ~PlacedBlob() { MemFree(m_block); }
  PlacedBlob(const PlacedBlob&) = delete;
  PlacedBlob& operator=(const PlacedBlob&) = delete;
  const uint8_t* Data() const { return m_block + m_offset; }
  uint32_t Size() const { return uint32_t(m_size); }

 private:
  uint8_t* m_block;
  size_t m_offset, m_size;
};
