// Writes the cloth fuzz target's seeds from the model-set writer's hanging
// cloth: the flag, step and collider-count bytes, the soft part, its
// colliders and its stream copy, with and without skeleton and pose; and the
// same with the copy moved 1 and 2 bytes on (its offsets with it), so that
// every record array lies at an odd place, as the offsets allow.
#include <cstring>
#include <fstream>
#include <string>

#include "tools/modelsetwriter/ModelSetWriter.h"

using namespace modelsetwriter;

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const ModelSet set = HangingClothSet();
  const Model& m = set.models[0];
  struct Seed {
    uint8_t flags;
    uint32_t skew;  // bytes in front of the copy
  } seeds[] = {{0x1, 0}, {0x1F, 0}, {0x1B, 0}, {0x07, 0}, {0x1F, 1}, {0x1F, 2}};
  for (const Seed& seed : seeds) {
    const uint8_t flags = seed.flags;
    Bytes out = {flags, 3, uint8_t(m.capsuleList.size()), uint8_t(m.sphereList.size())};
    Bytes part = SoftPartRecord(m.softParts[0]);
    for (size_t field = 56; field <= 76; field += 4) {  // the six record offsets
      uint32_t offset;
      std::memcpy(&offset, part.data() + field, 4);
      offset += seed.skew;
      std::memcpy(part.data() + field, &offset, 4);
    }
    out.insert(out.end(), part.begin(), part.end());
    for (const Capsule& c : m.capsuleList) {
      const Bytes r = CapsuleRecord(c);
      out.insert(out.end(), r.begin(), r.end());
    }
    for (const Sphere& s : m.sphereList) {
      const Bytes r = SphereRecord(s);
      out.insert(out.end(), r.begin(), r.end());
    }
    out.insert(out.end(), seed.skew, 0xEE);
    out.insert(out.end(), set.streams[0].cpu.begin(), set.streams[0].cpu.end());
    const std::string name = "cloth" + std::to_string(flags) + (seed.skew ? "_at" + std::to_string(seed.skew) : "");
    std::ofstream f(std::string(argv[1]) + "/" + name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  }
  return 0;
}
