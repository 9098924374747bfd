// Writes compiled-effect blobs from their parts: the effect tool's back end,
// and the writer of the blobs the effect tests and the fuzz seeds load. It
// derives the header counts (top-level parameters, records without globals)
// from the descriptors and lays the sections out in header order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct EffectBlobRecord {
  uint16_t slot, name, size, flags;
};

struct EffectBlobParts {
  std::vector<std::string> names{""};  // index 0 is the empty name
  std::vector<EffectBlobRecord> records;
  std::vector<uint8_t> instanceValues;
  uint16_t instanceBlockBytes = 0;
  std::vector<uint8_t> sharedValues;
  uint16_t sharedBlockBytes = 0;
  std::vector<uint8_t> globalValues;
  std::vector<uint32_t> keys;
  std::vector<uint16_t> program;
  std::vector<uint16_t> relocations;
  uint16_t techniqueCount = 0, techniquePos = 0;
  uint16_t instanceStateCount = 0, instanceStatePos = 0, sharedStateCount = 0, sharedStatePos = 0;
  uint16_t instanceBindingCount = 0, instanceBindingPos = 0, sharedBindingCount = 0, sharedBindingPos = 0;
  bool sharedShaders = false;                  // shader count 0xFFFF
  std::vector<std::vector<uint8_t>> shaders;   // whole records
  bool include = false;
  std::string sourcePath;
  bool packed = false;  // sections after the names end to end, with no padding
};

std::vector<uint8_t> WriteEffectBlob(const EffectBlobParts& parts);
// Index of a name in parts.names, appended when new.
uint16_t EffectBlobName(EffectBlobParts& parts, const std::string& name);
