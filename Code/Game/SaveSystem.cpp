#include "Code/Game/SaveSystem.h"

#include <cstring>

#include "Code/Game/SaveGameBlock.h"
#include "Code/Game/TestRun.h"
#include "core/files/fFileDevice.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fModule.h"
#include "core/runtime/fReport.h"
#include "platform/os/osClock.h"
#include "platform/os/osWaitLedger.h"

namespace {

SaveSystem* g_saveSystem = nullptr;
fModuleCounter g_saveWorkerModule;
fString g_gameName;
fString g_folderName;
fString g_fileName;

// A refused save larger than this is not copied aside: it is no save of ours.
constexpr uint64_t kMaxKeptBytes = 1u << 20;

// The game goes on after every save failure and tells the player in its own
// words: the log has the details, no box stops the game.
void Report(const char* text, const char* where) {
  ReportMessage(kReportPlain, nullptr, text, "Game", 0, __FILE__, __LINE__, where);
}

constexpr const char* kKeptSuffix = ".unreadable";

// A fixed-step run has the worker answer a job before the frame goes on: the
// front end looks for the scan's answer in the frame it asked, and on a real
// worker whether it is in by then hangs on the machine.
void AnswerInFixedStep() {
  TestRun* run = GetTestRun();
  if (run && run->FixedStep()) run->AwaitSaveWorker();
}

}  // namespace

// ---- listener ----------------------------------------------------------------

SaveListener::SaveListener() = default;
SaveListener::~SaveListener() = default;

bool SaveListener::IsSaveFile(const fString& name) const {
  return !m_fileName.IsEmpty() && fString::CompareNoCase(name, m_fileName) == 0;
}

void SaveListener::OnScanComplete(fSaveJob*, uint32_t count, fSaveRequest* entries) {
  bool found = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!IsSaveFile(entries[i].name)) continue;
    m_request.Assign(entries[i]);  // the last match wins
    found = true;
  }
  m_saveFound.store(found);
}

int32_t SaveListener::OnBeforeWrite(fSaveJob* job, uint32_t) {
  return job->operation >= 1 && job->operation <= 4 ? kSaveGoOn : 15;
}

int32_t SaveListener::OnPrepareWrite(fSaveJob* job, uint32_t* requiredBytes, const fSavePreparation* preparation) {
  m_listed = false;
  m_listedSize = 0;
  m_lastKind = 0;  // no step of this job yet
  bool device = false;
  for (uint32_t i = 0; preparation->info && i < preparation->count; ++i) {
    if (!IsSaveFile(preparation->names[i])) continue;
    // What is neither a file nor a folder (a FIFO) holds no save to load or
    // keep, and is never opened: a read could wait on it for good.
    device = (preparation->info[i].attributes & kFileAttributeDevice) != 0;
    m_listed = !device;
    m_listedSize = preparation->info[i].size;
  }
  if (device && (job->operation == 2 || job->operation == 4)) {
    m_loadState.store(kSaveUnreadable);
    Report("The save file is not a file; the game starts from its defaults", __func__);
  }
  switch (job->operation) {
    case 1:
    case 3:
      *requiredBytes = 1024;
      return kSaveGoOn;
    case 2:
    case 4:
      *requiredBytes = 0;
      return m_listed ? kSaveGoOn : kSaveMissingFolder;
    default:
      return 15;
  }
}

// Steps start empty, and the worker frees each step's block when the job
// ends. A step handed back for reuse keeps its block (its size noted in the
// step's spare word); every block is at least a payload, so only a refused
// save's copy could need more, and that always goes into an empty step.
void SaveListener::FillStep(fSaveStep* step, int32_t kind, const fString& name, uint64_t size) {
  const uint64_t capacity = size > SaveGameBlock::GetPayloadSize() ? size : SaveGameBlock::GetPayloadSize();
  if (step->ownedBlock == nullptr) {
    step->ownedBlock = MemAlloc(capacity);
    step->word = step->ownedBlock ? uint32_t(capacity) : 0;
  }
  const bool fits = step->ownedBlock != nullptr && step->word >= size;
  step->fileName = name;
  step->kind = kind;
  step->bytesDone = 0;
  step->byteCount = fits ? size : 0;
  step->position = 0;
  step->buffer = fits ? step->ownedBlock : nullptr;
  if (fits) std::memset(step->ownedBlock, 0, size_t(size));
  m_lastKind = kind;
}

int32_t SaveListener::OnNextStep(fSaveJob* job, const fSaveStep* last, fSaveStep* next, uint32_t* counter) {
  SaveGameBlock* block = SaveGameBlock::Get();
  if (block == nullptr) return 15;
  const uint32_t payloadSize = SaveGameBlock::GetPayloadSize();
  switch (job->operation) {
    case 2:
    case 4:
      if (last->kind == kSaveStepRead) {
        // Bytes done, not the stated size: a short file is refused.
        if (block->LoadPayload(last->buffer, size_t(last->bytesDone))) {
          m_loadState.store(kSaveLoaded);
        } else {
          m_rejected.store(true);
          m_loadState.store(kSaveUnreadable);
          Report("The save file was refused; the game starts from its defaults", __func__);
        }
        *counter = 100;
        return kSaveFinished;
      }
      m_backupStep = false;
      FillStep(next, kSaveStepRead, m_fileName, payloadSize);
      return next->buffer ? kSaveGoOn : kSaveFileError;
    case 1:
    case 3:
      if (last->kind == kSaveStepWriteCreate && IsSaveFile(last->fileName)) {
        *counter = 100;
        return kSaveFinished;
      }
      if (last->kind == 0) {
        m_backupStep = false;
        if (m_rejected.load() && m_listed) {
          if (m_listedSize > kMaxKeptBytes) {
            Report("The refused save is too large to keep beside the new one", __func__);
            m_rejected.store(false);
          } else {
            // The refused bytes go aside as "<name>.unreadable" before the new save.
            m_backupStep = true;
            FillStep(next, kSaveStepRead, m_fileName, m_listedSize);
            return next->buffer ? kSaveGoOn : kSaveFileError;
          }
        }
      } else if (last->kind == kSaveStepRead) {
        fString bad = m_fileName;
        bad += kKeptSuffix;
        FillStep(next, kSaveStepWriteCreate, bad, last->bytesDone);
        if (!next->buffer) return kSaveFileError;
        std::memcpy(next->buffer, last->buffer, size_t(last->bytesDone));
        return kSaveGoOn;
      }
      FillStep(next, kSaveStepWriteCreate, m_fileName, payloadSize);
      if (!next->buffer || !block->StorePayload(next->buffer, payloadSize)) return kSaveFileError;
      return kSaveGoOn;
    default:
      return 15;
  }
}

int32_t SaveListener::OnFailed(fSaveJob* job) {
  const int32_t code = job->result;
  if (code == kSaveExists) return kSaveGoOn;  // the save folder is overwritten
  m_outcome.store(0);
  if ((job->operation == 1 || job->operation == 3) && !m_writeReported.exchange(true)) {
    Report(TempFormat("The game could not be saved (save worker code %d)", int(code)), __func__);
  }
  if (m_lastKind == kSaveStepRead && code == kSaveFileError) {
    if (job->operation == 2 || job->operation == 4) {
      // A save that exists but cannot be read whole is kept, never loaded.
      m_loadState.store(kSaveUnreadable);
      if (!m_rejected.exchange(true))
        Report("The save file could not be read; the game starts from its defaults", __func__);
    } else if (m_backupStep && m_rejected.exchange(false)) {
      Report("The refused save could not be read to keep it beside the new one", __func__);
    }
  }
  return 15;
}

void SaveListener::OnSucceeded(fSaveJob* job) {
  if ((job->operation == 1 || job->operation == 3) && m_backupStep) m_rejected.store(false);
  m_outcome.store(1);
}

bool SaveListener::KeepLoadedAside() {
  int32_t loaded = kSaveLoaded;
  if (!m_loadState.compare_exchange_strong(loaded, kSaveUnreadable)) return false;
  m_rejected.store(true);
  Report("The game refused the loaded save; it is kept beside the next save", __func__);
  return true;
}

void SaveListener::SetSavePath() {
  fString path = g_gameName;
  path += "\\";
  path += g_folderName;
  m_request.path = path;
  m_request.name = g_folderName;
  m_saveFound.store(true);
}

// ---- save system ---------------------------------------------------------------

SaveSystem::SaveSystem() : m_listener(new SaveListener) {}

SaveSystem::~SaveSystem() {
  if (g_saveSystem == this) g_saveSystem = nullptr;
}

SaveSystem* SaveSystem::Get() { return g_saveSystem; }

bool SaveSystem::ScanSaves() {
  // Without its names the game has no save to look for.
  if (g_gameName.IsEmpty() || g_folderName.IsEmpty()) return false;
  fString pattern = g_gameName;
  pattern += "\\*";
  m_listener->SetFileName(g_folderName);
  m_loadStarted = false;
  m_scanQueued = fSaveContentQueueScan(pattern, 0, 0, uint32_t(fSaveContentGetLastResult()), 0);
  if (m_scanQueued) AnswerInFixedStep();
  return m_scanQueued;
}

bool SaveSystem::IsBusy() const { return fSaveContentIsBusy(); }

bool SaveSystem::StartLoad() {
  if (m_loadStarted) return false;
  m_loadStarted = true;
  if (m_listener->SaveFound() &&
      fSaveContentQueueUpdate(m_listener->Request(), uint32_t(fSaveContentGetLastResult()), 0))
    AnswerInFixedStep();
  return true;
}

void SetSaveNames(const fString& gameName, const fString& folderName, const fString& fileName) {
  g_gameName = gameName;
  g_folderName = folderName;
  g_fileName = fileName;
}

const fString& SaveGameName() { return g_gameName; }
const fString& SaveFolderName() { return g_folderName; }
const fString& SaveFileName() { return g_fileName; }

void SaveSystemInit() {
  if (g_saveSystem != nullptr) return;
  g_saveSystem = new SaveSystem;
  ModuleStart(g_saveWorkerModule, fSaveContentCreate);
  if (!fSaveContentSetListener(g_saveSystem->m_listener))
    Report("The save worker took no listener: saves are off", __func__);
}

void SaveSystemShutdown() {
  SaveSystem* system = g_saveSystem;
  if (system == nullptr) return;
  ModuleStop(g_saveWorkerModule, fSaveContentShutdown);
  // The worker keeps its listener to the end: free it only once the worker is gone.
  if (!fSaveContentExists()) delete system->m_listener;
  system->m_listener = nullptr;
  delete system;
  g_fileName = fString();
  g_folderName = fString();
  g_gameName = fString();
}

bool AutosaveNow() {
  SaveSystem* system = SaveSystem::Get();
  if (system == nullptr || system->IsBusy() || g_gameName.IsEmpty() || g_folderName.IsEmpty()) return false;
  SaveListener* listener = system->Listener();
  if (!listener->SaveFound()) listener->SetSavePath();
  fSaveRequest request;
  request.Assign(listener->Request());
  request.create = 1;  // a missing folder is made; an existing one is overwritten
  listener->ClearOutcome();
  if (!fSaveContentQueueSave(request, uint32_t(fSaveContentGetLastResult()), 0)) return false;
  // Unbounded on purpose: the worker copies the payload without a lock. The
  // wait is a file's, as a long frame's note counts it.
  os::WaitScope waiting(os::kWaitFile);
  while (system->IsBusy()) os::Sleep(0);
  return listener->LastOutcome() == 1;
}
