// One game at a time for a user: a run holds an advisory lock on a file in
// the user's Saved Games folder for as long as it runs, so that two games
// never write the same save file. A second run finds the lock held and does
// not start; a folder where no lock can be taken stops nobody.
#pragma once

// The lock file's host path ("<Saved Games>/Quendrick.lock"); empty without a
// Saved Games folder.
const char* InstanceLockPath();

// False when another run holds the lock; true when this run took it or no
// lock could be taken at all.
bool TakeInstanceLock();
void ReleaseInstanceLock();

// What the player is told when another run holds the lock.
extern const char kAnotherGameRunsText[];
