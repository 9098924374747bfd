// The save worker: one thread "fSaveContent" that runs one save job at a time
// in the user's Saved Games folder, so the game thread never waits on the disk.
// A save is a folder (Saved Games, "Tessaryn Developments", the save's relative
// path). The worker knows nothing of the game's data: a listener the game
// installs supplies the file steps and hears the outcome, on the worker thread.
// A save is changed as a whole: the job works on a staged copy of the save
// folder, which takes the folder's place in one atomic swap only once every
// step succeeded and is on the disk, so a failed or interrupted job leaves
// the previous save whole.
#pragma once
#include <cstdint>

#include "core/runtime/fString.h"
#include "platform/os/osDirectory.h"

constexpr uint32_t kSavePayloadSize = 8232;

struct fSaveRequest {
  fString path;
  fString name;
  os::FILETIME creationTime;
  os::FILETIME lastAccessTime;
  os::FILETIME lastWriteTime;
  uint8_t payload[kSavePayloadSize];
  uint8_t create;

  fSaveRequest();
  void Assign(const fSaveRequest& other);
};

// Result codes.
enum : int32_t {
  kSaveGoOn = 0,
  kSaveFinished = 1,
  kSaveCompletionOnly = 2,
  kSaveNoSpace = 4,
  kSaveMissingFolder = 9,
  kSaveFileError = 10,
  kSaveExists = 11,
  kSaveBadPath = 12,
  kSaveNoRoot = 13,
  kSaveAgain = 14,
};

// Step kinds.
enum : int32_t { kSaveStepRead = 1, kSaveStepWrite = 2, kSaveStepWriteCreate = 3, kSaveStepDelete = 4 };

// Steps start empty: the worker frees ownedBlock whether or not a listener set it.
struct fSaveStep {
  fString fileName;  // relative to the save folder
  uint32_t unused[3] = {};
  void* ownedBlock = nullptr;  // freed by the worker when the step loop ends
  int32_t kind = 0;
  uint64_t bytesDone = 0;
  uint64_t byteCount = 0;
  uint64_t position = 0;
  uint32_t word = 0;
  void* buffer = nullptr;
};

struct fSavePreparation {
  const char* savePath;
  uint32_t unset;
  uint64_t totalSize;  // of the listed entries that are files
  uint32_t count;
  const fString* names;
  const struct FileInfo* info;  // null when the folder is missing
  uint32_t zero;
  uint8_t missingFolder;
  uint8_t one;
};

struct fSaveJob {
  int32_t sortByName;
  int32_t ascending;
  int32_t operation;
  int32_t result;
  fSaveRequest request;
  uint32_t requiredBytes;
  uint32_t valueA, valueB;
  uint32_t listingLimit;
  uint32_t scanLimit;
  uint8_t busy;
};

class fSaveContentListener {
 public:
  virtual void OnScanComplete(fSaveJob* job, uint32_t count, fSaveRequest* entries) = 0;
  virtual void Reserved(fSaveJob* job) {}
  virtual int32_t OnBeforeWrite(fSaveJob* job, uint32_t zero) = 0;
  virtual int32_t OnPrepareWrite(fSaveJob* job, uint32_t* requiredBytes, const fSavePreparation* preparation) = 0;
  virtual int32_t OnNextStep(fSaveJob* job, const fSaveStep* last, fSaveStep* next, uint32_t* counter) = 0;
  virtual int32_t OnFailed(fSaveJob* job) = 0;
  virtual void OnSucceeded(fSaveJob* job) = 0;
  virtual ~fSaveContentListener() = default;
};

void fSaveContentCreate();
void fSaveContentShutdown();
bool fSaveContentSetListener(fSaveContentListener* listener);
bool fSaveContentIsBusy();
// Whether the worker exists (started and not yet destroyed by its last stop).
bool fSaveContentExists();
// Whether the worker's thread runs and so takes jobs (it refuses them before).
bool fSaveContentIsRunning();
int32_t fSaveContentGetLastResult();
bool fSaveContentQueueScan(const fString& pattern, int32_t sortByName, int32_t ascending, uint32_t valueA,
                           uint32_t valueB);
bool fSaveContentQueueSave(const fSaveRequest& request, uint32_t valueA, uint32_t valueB);
bool fSaveContentQueueUpdate(const fSaveRequest& request, uint32_t valueA, uint32_t valueB);
int32_t ReturnThirdWord(const fSaveJob* job);

// Saved Games, "Tessaryn Developments", then the relative path, created with
// its parents when missing; empty when that cannot be done.
fString fSaveContentFolder(const fString& relativePath);

// The suffix of the staged folder ("<save>.fSaveContent", beside the save)
// that a job changes before it replaces the save. Listings leave such entries
// out; a scan removes the ones an interrupted job left behind.
constexpr const char* kSaveTemporarySuffix = ".fSaveContent";

// For tests of the commit: the next jobs fail with code 10 right after the
// given durable step (1 is the first); 0 stops no job. Durable steps are each
// file written or copied into the staged folder, the staged folder's sync,
// the swap and the parent folder's sync.
void fSaveContentFailAfterCommitStep(int32_t step);
// The durable steps the last job made (valid once the worker is idle).
int32_t fSaveContentCommitSteps();
// For tests of what the game does while a job is outstanding: while held, the
// worker starts no queued job, so the job stays queued and the worker busy
// however fast the machine runs it.
void fSaveContentHoldJobs(bool hold);
