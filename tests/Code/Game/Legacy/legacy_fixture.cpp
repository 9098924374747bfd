// The game tests' working folder and overlay writer, shared with this folder.
#include "../overlay_fixture.cpp"
