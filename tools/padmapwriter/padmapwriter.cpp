// padmapwriter FILE: writes the XInput pad's control map (normally
// "XB360 Pad.cfg" in the game's start-up directory).
#include <cstdio>
#include <string>

#include "tools/padmapwriter/PadMapWriter.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: padmapwriter FILE\n");
    return 2;
  }
  std::string error;
  if (!WritePadMap(argv[1], &error)) {
    fprintf(stderr, "padmapwriter: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
