// The render pipeline's software-device layer fixture, built into the
// landscape tests so the stages run inside real frames.
#include "tests/core/fFragment/device_fixture.cpp"
#include "tests/core/fFragment/fragment_fixture.cpp"
