// effecttool: compiles effect sources into blobs or one archive.
//   effecttool -o OUT.fxb IN.fx
//   effecttool --archive OUT.arc IN.fx ...   (members named by file stem,
//                                             one shared shader table)
// Errors print "file:line: message" and exit with 1.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/f3dx/f3dxEffectArchive.h"
#include "tools/effecttool/EffectCompiler.h"

namespace {

bool Read(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

std::string Stem(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.substr(0, name.rfind('.'));
}

int Usage() {
  std::fprintf(stderr, "usage: effecttool -o OUT.fxb IN.fx | effecttool --archive OUT.arc IN.fx ...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string mode = argv[1], output = argv[2];
  if (mode != "-o" && mode != "--archive") return Usage();
  if (mode == "-o" && argc != 4) return Usage();
  std::vector<std::vector<uint8_t>> shaders;
  std::vector<EffectArchiveMember> members;
  for (int i = 3; i < argc; ++i) {
    std::string text, error;
    if (!Read(argv[i], text)) {
      std::fprintf(stderr, "%s: cannot read\n", argv[i]);
      return 1;
    }
    EffectBlobParts parts;
    if (!CompileEffect(argv[i], text, parts, error, mode == "-o" ? nullptr : &shaders)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    members.push_back({Stem(argv[i]), WriteEffectBlob(parts)});
  }
  const std::vector<uint8_t> bytes = mode == "-o" ? members[0].blob : WriteEffectArchive(shaders, members);
  if (bytes.size() > kMaxArchiveBytes) {
    std::fprintf(stderr, "%s: passes 2 GiB, more than the loader reads into one block\n", output.c_str());
    return 1;
  }
  if (!Write(output, bytes)) {
    std::fprintf(stderr, "%s: cannot write\n", output.c_str());
    return 1;
  }
  return 0;
}
