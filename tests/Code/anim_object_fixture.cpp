// The animation tests' skeleton, clip, root and overlay fixtures, built here
// as well so the 3D object's tests drive a real animation root with real
// clips, made in memory or loaded from an overlay.
#include "../res/franim/clip_fixture.cpp"
#include "../res/franim/franim_fixture.cpp"
#include "../res/franim/root_fixture.cpp"
