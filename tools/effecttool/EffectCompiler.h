// The effect compiler: effect sources (".fx", the text format described at
// the head of EffectCompiler.cpp) into blob parts for the blob writer, and
// archives of several effects over one shared shader table.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/effecttool/EffectBlobWriter.h"

// Compiles `text` (read from `path`, named in errors). On failure returns
// false and `error` holds "path:line: message". With `sharedShaders` the
// effect's shader records go into that table (equal records once) and the
// blob refers to it; otherwise they go into the blob.
bool CompileEffect(const std::string& path, const std::string& text, EffectBlobParts& parts, std::string& error,
                   std::vector<std::vector<uint8_t>>* sharedShaders = nullptr);

struct EffectArchiveMember {
  std::string name;
  std::vector<uint8_t> blob;  // empty: a member without an effect
};

// The archive file: header, shared shader records, member table, names, blobs,
// each part padded to a word unless `packed` lays them end to end.
std::vector<uint8_t> WriteEffectArchive(const std::vector<std::vector<uint8_t>>& shaders,
                                        const std::vector<EffectArchiveMember>& members, bool packed = false);
