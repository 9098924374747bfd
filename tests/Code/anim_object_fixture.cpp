// The animation tests' skeleton, clip and root fixtures, built here as well
// so the 3D object's tests drive a real animation root with real clips.
#include "../res/franim/clip_fixture.cpp"
#include "../res/franim/root_fixture.cpp"
