// packwriter MANIFEST OUTPUT-BASE [DEPFILE]: writes OUTPUT-BASE.ovl from the
// manifest and the sources beside it (and the make rule of its inputs to
// DEPFILE); a bad source prints "file:line: reason" (or
// "file: reason" for a damaged image or sound) and exits with 1.
#include <cstdio>
#include <string>

#include "tools/packwriter/Pack.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: packwriter MANIFEST OUTPUT-BASE [DEPFILE]\n");
    return 2;
  }
  std::string error;
  if (!packwriter::WritePack(argv[1], argv[2], &error, argc == 4 ? argv[3] : "")) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
