// The GUI text rig of the game's tests, for the gui library tests here.
#include "tests/Code/Game/gui_text_fixture.cpp"
