// The synthetic level's working directory, shared with the script library tests.
#include "tests/Code/lualib/level_fixture.cpp"
