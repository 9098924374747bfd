// Writes the cloth fuzz target's seeds from the model-set writer's hanging
// cloth: the flag, step and collider-count bytes, the soft part, its
// colliders and its stream copy, with and without skeleton and pose.
#include <fstream>
#include <string>

#include "tools/modelsetwriter/ModelSetWriter.h"

using namespace modelsetwriter;

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const ModelSet set = HangingClothSet();
  const Model& m = set.models[0];
  const uint8_t flagSets[] = {0x1, 0x1F, 0x1B, 0x07};
  for (uint8_t flags : flagSets) {
    Bytes out = {flags, 3, uint8_t(m.capsuleList.size()), uint8_t(m.sphereList.size())};
    const Bytes part = SoftPartRecord(m.softParts[0]);
    out.insert(out.end(), part.begin(), part.end());
    for (const Capsule& c : m.capsuleList) {
      const Bytes r = CapsuleRecord(c);
      out.insert(out.end(), r.begin(), r.end());
    }
    for (const Sphere& s : m.sphereList) {
      const Bytes r = SphereRecord(s);
      out.insert(out.end(), r.begin(), r.end());
    }
    out.insert(out.end(), set.streams[0].cpu.begin(), set.streams[0].cpu.end());
    std::ofstream f(std::string(argv[1]) + "/cloth" + std::to_string(flags), std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  }
  return 0;
}
