// overlaywriter DESCRIPTION OUTPUT-BASE: writes OUTPUT-BASE.ovl (and its
// stream and debug files) from a description file; see Description.cpp.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/overlaywriter/OverlayWriter.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: overlaywriter DESCRIPTION OUTPUT-BASE\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "overlaywriter: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  overlaywriter::Overlay overlay;
  std::string error;
  if (!overlaywriter::ParseDescription(text.str(), overlay, &error) ||
      !overlaywriter::Write(overlay, argv[2], &error)) {
    std::fprintf(stderr, "overlaywriter: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
