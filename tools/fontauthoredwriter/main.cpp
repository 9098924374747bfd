// Writes the GUI overlay (the synthetic "StandardFont" and the controller
// button regions) to BASE.ovl:
//   fontauthoredwrite BASE
#include <cstdio>

#include "tools/fontauthoredwriter/FontAuthoredWriter.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fontauthoredwrite BASE\n");
    return 2;
  }
  const std::vector<std::string> buttons = {"Cross", "Triangle", "Square",   "Circle",     "DLeft", "DRight",
                                            "DUp",   "DDown",    "LeftStick", "RightStick", "L1",    "R1",
                                            "L2",    "R2",       "Start",    "Select"};
  std::string error;
  if (!overlaywriter::Write(fontauthoredwriter::GuiOverlay(fontauthoredwriter::SyntheticFont(), buttons), argv[1],
                            &error)) {
    std::fprintf(stderr, "fontauthoredwrite: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
