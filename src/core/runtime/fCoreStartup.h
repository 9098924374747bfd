// Core start-up and release. CoreStartup runs before every static constructor
// of the program (or earlier, from the first allocation, when a library
// allocates first) and builds the memory manager and the 140 MiB main heap;
// CoreRelease runs after every exit-time destructor and tears them down last.
#pragma once

void CoreStartup();
void CoreRelease();

// The core module is reference counted: the first start builds it, the last
// stop tears it down.
void CoreModuleStart();
void CoreModuleStop();

// True once CoreRelease has torn the core down; allocation then gives null.
bool CoreReleased();
