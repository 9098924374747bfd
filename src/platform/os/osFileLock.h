// Exclusive advisory locks on files (flock): a lock belongs to the open file
// it was taken through, so two holders conflict even inside one process, and
// the system drops it when its holder closes the file or the process ends,
// so a crashed holder never leaves it taken.
#pragma once

namespace os {

enum class FileLockResult { kTaken, kHeldElsewhere, kFailed };

// Takes the lock of the file at path, made (0600) when missing, without
// waiting. kTaken fills *handle; kHeldElsewhere: another holder has it;
// kFailed: the file cannot be opened or locked.
FileLockResult TryLockFile(const char* path, int* handle);

// Gives the lock back and closes the file; -1 is ignored.
void UnlockFile(int handle);

}  // namespace os
