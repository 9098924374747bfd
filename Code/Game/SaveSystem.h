// The game's side of the save worker: one save, a folder GameName\FolderName
// under the worker's root holding one file named by FolderName, with the
// SaveGameBlock payload as its bytes. The listener runs on the worker thread
// and touches the payload without a lock; the timing keeps that safe (a load
// only while the front end is current, a save only inside AutosaveNow, which
// holds the main thread until the worker is idle).
#pragma once
#include <atomic>
#include <cstdint>

#include "core/fsavecontent/fSaveContent.h"
#include "core/runtime/fString.h"

class SaveListener : public fSaveContentListener {
 public:
  SaveListener();
  ~SaveListener() override;

  void OnScanComplete(fSaveJob* job, uint32_t count, fSaveRequest* entries) override;
  int32_t OnBeforeWrite(fSaveJob* job, uint32_t zero) override;
  int32_t OnPrepareWrite(fSaveJob* job, uint32_t* requiredBytes, const fSavePreparation* preparation) override;
  int32_t OnNextStep(fSaveJob* job, const fSaveStep* last, fSaveStep* next, uint32_t* counter) override;
  int32_t OnFailed(fSaveJob* job) override;
  void OnSucceeded(fSaveJob* job) override;

  // The request becomes game name + "\" + folder name, and counts as found.
  void SetSavePath();
  void SetFileName(const fString& name) { m_fileName = name; }
  const fString& FileName() const { return m_fileName; }
  bool SaveFound() const { return m_saveFound.load(); }
  const fSaveRequest& Request() const { return m_request; }
  // Whether the save read at start was refused and still waits to be kept
  // beside the new one as "<name>.unreadable".
  bool KeepingRejected() const { return m_rejected.load(); }
  // What the load at start came to.
  enum LoadState : int32_t { kNoSaveLoaded = 0, kSaveLoaded = 1, kSaveUnreadable = 2 };
  LoadState GetLoadState() const { return LoadState(m_loadState.load()); }
  // The game found the loaded save's progress unusable: it counts as
  // unreadable, and is kept beside the next save before that overwrites it.
  // False when no save was loaded.
  bool KeepLoadedAside();
  // The outcome of the last job: 1 succeeded, 0 failed, -1 none yet.
  int32_t LastOutcome() const { return m_outcome.load(); }
  void ClearOutcome() {
    m_outcome.store(-1);
    m_writeReported.store(false);
  }

 private:
  bool IsSaveFile(const fString& name) const;
  void FillStep(fSaveStep* step, int32_t kind, const fString& name, uint64_t size);

  fString m_fileName;
  fSaveRequest m_request;
  std::atomic<bool> m_saveFound{false};
  std::atomic<bool> m_rejected{false};
  std::atomic<int32_t> m_loadState{kNoSaveLoaded};
  std::atomic<int32_t> m_outcome{-1};
  std::atomic<bool> m_writeReported{false};  // a failed save is told once, not for each failing step
  uint64_t m_listedSize = 0;  // of the save file in the last listing
  bool m_listed = false;
  int32_t m_lastKind = 0;     // the step handed out last, to tell what failed
  bool m_backupStep = false;  // that step was the read of the refused save
};

class SaveSystem {
 public:
  SaveSystem();
  ~SaveSystem();
  SaveSystem(const SaveSystem&) = delete;
  SaveSystem& operator=(const SaveSystem&) = delete;
  static SaveSystem* Get();

  bool ScanSaves();
  bool IsBusy() const;
  bool StartLoad();
  bool LoadStarted() const { return m_loadStarted; }
  bool ScanQueued() const { return m_scanQueued; }
  SaveListener* Listener() const { return m_listener; }

 private:
  friend void SaveSystemInit();
  friend void SaveSystemShutdown();
  SaveListener* m_listener;
  bool m_loadStarted = false;
  bool m_scanQueued = false;
};

void SetSaveNames(const fString& gameName, const fString& folderName, const fString& fileName);
const fString& SaveGameName();
const fString& SaveFolderName();
const fString& SaveFileName();

// Creates the save system, starts the worker and registers the listener.
void SaveSystemInit();
// Stops the worker; the listener goes only once the worker is gone.
void SaveSystemShutdown();
// Saves the payload now and waits for the worker; true only when the save
// was queued and the worker reported success.
bool AutosaveNow();
