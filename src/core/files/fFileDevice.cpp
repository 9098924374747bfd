// The Win32 file device over the platform's file calls. Every path goes to the
// platform through MakeWidePath, except a move's destination and a search
// pattern, which are widened as they are. The worker thread lives from the
// device's construction to its destruction and runs the request loop.
#include "core/files/fFileDevice.h"

#include <cstring>
#include <new>

#include "core/files/fFileSystem.h"
#include "core/files/fPath.h"
#include "core/runtime/fMemory.h"
#include "platform/os/osFile.h"

namespace {

constexpr uint32_t kOpenRead = 0x1, kOpenWrite = 0x2, kOpenTruncate = 0x4, kOpenUnbuffered = 0x10;

struct AttributePair {
  uint32_t kit, win32;
};
constexpr AttributePair kAttributePairs[] = {
    {kFileAttributeArchive, os::FILE_ATTRIBUTE_ARCHIVE},     {kFileAttributeCompressed, os::FILE_ATTRIBUTE_COMPRESSED},
    {kFileAttributeEncrypted, os::FILE_ATTRIBUTE_ENCRYPTED}, {kFileAttributeHidden, os::FILE_ATTRIBUTE_HIDDEN},
    {kFileAttributeReadOnly, os::FILE_ATTRIBUTE_READONLY},   {kFileAttributeSystem, os::FILE_ATTRIBUTE_SYSTEM},
    {kFileAttributeTemporary, os::FILE_ATTRIBUTE_TEMPORARY}, {kFileAttributeNormal, os::FILE_ATTRIBUTE_NORMAL},
    {kFileAttributeLink, os::FILE_ATTRIBUTE_REPARSE_POINT},  {kFileAttributeDevice, os::FILE_ATTRIBUTE_DEVICE},
};
constexpr uint32_t kReadOnlyAttributes =
    kFileAttributeCompressed | kFileAttributeEncrypted | kFileAttributeLink | kFileAttributeDevice;

void StampFromFileTime(const os::FILETIME& ft, FileTimeStamp& stamp) {
  stamp.fileTime = uint64_t(ft.dwLowDateTime) | uint64_t(ft.dwHighDateTime) << 32;
  os::SYSTEMTIME st;
  if (!os::FileTimeToSystemTime(&ft, &st)) return;  // the date stays as it was
  stamp.year = st.wYear;
  stamp.month = uint8_t(st.wMonth);
  stamp.day = uint8_t(st.wDay);
  stamp.hour = uint8_t(st.wHour);
  stamp.minute = uint8_t(st.wMinute);
  stamp.second = uint8_t(st.wSecond);
}

void TakeFindEntry(DeviceSearch* search) {
  auto* data = static_cast<os::WIN32_FIND_DATAW*>(search->findData);
  fString name;
  name.ConstructFromWideCString(data->cFileName);
  search->name = name;
  search->type = (data->dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) ? kFileTypeDirectory : kFileTypeFile;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
  for (; *prefix; ++prefix, ++text) {
    if (lower(*text) != lower(*prefix)) return false;
  }
  return true;
}

void FreeSearch(DeviceSearch* search) {
  MemFree(search->findData);
  search->~DeviceSearch();
  MemFree(search);
}

}  // namespace

uint32_t KitAttributesFromWin32(uint32_t win32) {
  uint32_t kit = 0;
  for (const AttributePair& p : kAttributePairs) {
    if (win32 & p.win32) kit |= p.kit;
  }
  return kit;
}

uint32_t Win32AttributesFromKit(uint32_t kit) {
  if (kit & kFileAttributeNormal) return os::FILE_ATTRIBUTE_NORMAL;
  uint32_t win32 = 0;
  for (const AttributePair& p : kAttributePairs) {
    if ((kit & p.kit) && !(p.kit & kReadOnlyAttributes)) win32 |= p.win32;
  }
  return win32;
}

fFileDevice::fFileDevice(const fString& mountPath, uint32_t mode)
    : m_root(CanonicalisePathLenient(mountPath)), m_mode(mode) {}

fFileDevice::~fFileDevice() {}

fString fFileDevice::ResolvePath(const fString& path) {
  if (IsAbsolutePathString(path)) {
    if (!StartsWithNoCase(path.CStr(), m_root.CStr())) return fString();
    return CanonicalisePathStrict(path);
  }
  fString joined = PathCombineString(FileSystemCurrentDirectory(), path, kPathFoldStrict | kPathFoldLenient);
  if (!joined.IsEmpty()) joined.ReplaceChar('/', '\\', 0, joined.Length());
  return joined;
}

void fFileDevice::StopWorker() {
  __atomic_store_n(&m_worker.stop, uint8_t(1), __ATOMIC_RELEASE);
  m_worker.thread.Destroy();  // wakes the thread every millisecond until it has left its loop
  FileIoWorkerDrain(&m_worker);
}

fString fFileDevice::MakeAbsolute(const fString& path) {
  if (IsAbsolutePathString(path)) return path;
  return PathCombineString(m_root, path, 0);
}

fWin32FileDevice::fWin32FileDevice(const fString& mountPath, uint32_t mode, uint32_t processor, const uint32_t* config)
    : fFileDevice(mountPath, mode), m_processor(processor) {
  if (config) std::memcpy(m_config, config, sizeof m_config);
  m_worker.device = this;
  if (m_worker.thread.Create(WorkerEntry, this, 0, 0)) {
    m_worker.thread.SetPriority(kThreadPriorityTimeCritical);
    m_worker.thread.SetName(m_root.CStr());
    m_worker.thread.Resume();
  }
}

fWin32FileDevice::~fWin32FileDevice() { StopWorker(); }

void fWin32FileDevice::WorkerEntry(fThread* thread) {
  auto* device = static_cast<fWin32FileDevice*>(thread->GetArgument());
  FileIoWorker& worker = device->m_worker;
  SetCurrentThreadAffinity(device->m_processor);
  FileIoWorkerRun(&worker);
}

bool fWin32FileDevice::Configure() {
  bool single = m_mode == 2;
  m_worker.maximumActive = single ? 1 : 63;
  m_worker.maximumStarted = single ? 2 : 126;
  m_worker.orderTolerance = 25;
  m_worker.step = 65536;
  return true;
}

HANDLE fWin32FileDevice::Open(const fString& path, uint32_t* flags, int64_t* sizeAdjustment, CodecMap* codecs,
                              void* file, fFileDevice** deviceSlot) {
  if (deviceSlot) *deviceSlot = this;
  uint32_t f = flags ? *flags : 0;
  DWORD access = ((f & kOpenRead) ? os::GENERIC_READ : 0) | ((f & kOpenWrite) ? os::GENERIC_WRITE : 0);
  DWORD creation = (f & kOpenWrite) ? ((f & kOpenTruncate) ? os::CREATE_ALWAYS : os::OPEN_ALWAYS) : os::OPEN_EXISTING;
  DWORD attributes = ((f & kOpenUnbuffered) && !(f & kOpenWrite)) ? os::FILE_FLAG_NO_BUFFERING : 0;
  fWString wide = MakeWidePathFromString(path);
  HANDLE h = os::CreateFileW(wide.CStr(), access, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE | os::FILE_SHARE_DELETE,
                             creation, attributes);
  return h == os::INVALID_HANDLE_VALUE ? nullptr : h;
}

bool fWin32FileDevice::Close(HANDLE handle) {
  if (!handle || handle == os::INVALID_HANDLE_VALUE) return false;
  return os::CloseFileHandle(handle);
}

int64_t fWin32FileDevice::Read(HANDLE handle, uint64_t offset, uint64_t count, void* buffer) {
  DWORD done = 0;
  if (!os::SetFilePointerEx(handle, int64_t(offset), nullptr, os::FILE_BEGIN)) return -1;
  if (!os::ReadFile(handle, buffer, DWORD(count), &done, nullptr)) return -1;
  return done;
}

int64_t fWin32FileDevice::Write(HANDLE handle, uint64_t offset, uint64_t count, const void* buffer) {
  DWORD done = 0;
  if (!os::SetFilePointerEx(handle, int64_t(offset), nullptr, os::FILE_BEGIN)) return -1;
  if (!os::WriteFile(handle, buffer, DWORD(count), &done, nullptr)) return -1;
  return done;
}

int64_t fWin32FileDevice::Seek(HANDLE handle, int64_t offset, uint32_t origin) {
  int64_t at = -1;
  return os::SetFilePointerEx(handle, offset, &at, origin) ? at : -1;
}

bool fWin32FileDevice::Flush(HANDLE handle) { return os::FlushFileBuffers(handle); }

bool fWin32FileDevice::SetEnd(HANDLE handle, uint64_t size) {
  int64_t old = -1, at = -1;
  if (!os::SetFilePointerEx(handle, 0, &old, os::FILE_CURRENT)) return false;
  bool moved = os::SetFilePointerEx(handle, int64_t(size), &at, os::FILE_BEGIN);
  bool truncated = moved && os::SetEndOfFile(handle);
  bool back = os::SetFilePointerEx(handle, old, nullptr, os::FILE_BEGIN);
  return truncated && back;
}

int64_t fWin32FileDevice::GetSize(HANDLE handle) {
  int64_t size = -1;
  return os::GetFileSizeEx(handle, &size) ? size : -1;
}

bool fWin32FileDevice::GetInfo(const fString& path, FileInfo* info) {
  os::WIN32_FILE_ATTRIBUTE_DATA data;
  if (!info || !os::GetFileAttributesExW(MakeWidePathFromString(path).CStr(), &data)) return false;
  StampFromFileTime(data.ftCreationTime, info->creation);
  StampFromFileTime(data.ftLastWriteTime, info->lastWrite);
  StampFromFileTime(data.ftLastAccessTime, info->lastAccess);
  info->size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  info->attributes = KitAttributesFromWin32(data.dwFileAttributes);
  info->type = (data.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) ? kFileTypeDirectory : kFileTypeFile;
  info->exists = 1;
  return true;
}

bool fWin32FileDevice::SetAttributes(const fString& path, const FileInfo* info) {
  return info && os::SetFileAttributesW(MakeWidePathFromString(path).CStr(), Win32AttributesFromKit(info->attributes));
}

bool fWin32FileDevice::Exists(const fString& path) {
  return os::GetFileAttributesW(MakeWidePathFromString(path).CStr()) != os::INVALID_FILE_ATTRIBUTES;
}

bool fWin32FileDevice::CreateDirectory(const fString& path) {
  return os::CreateDirectoryW(MakeWidePathFromString(path).CStr());
}

bool fWin32FileDevice::Delete(const fString& path) {
  FileInfo info = {};
  if (!GetInfo(path, &info)) return true;  // nothing there: nothing to delete
  fWString wide = MakeWidePathFromString(path);
  // A link goes itself, whatever it names.
  const bool folder = info.type == kFileTypeDirectory && !(info.attributes & kFileAttributeLink);
  return folder ? os::RemoveDirectoryW(wide.CStr()) : os::DeleteFileW(wide.CStr());
}

bool fWin32FileDevice::Move(const fString& from, const fString& to) {
  return os::MoveFileW(MakeWidePathFromString(from).CStr(), fWString(to).CStr());
}

bool fWin32FileDevice::Copy(const fString& from, const fString& to) {
  return os::CopyFileW(MakeWidePathFromString(from).CStr(), MakeWidePathFromString(to).CStr(), true);
}

int64_t fWin32FileDevice::FreeSpace() {
  uint64_t available = 0;
  return os::GetDiskFreeSpaceExA(m_root.CStr(), &available, nullptr, nullptr) ? int64_t(available) : -1;
}

int64_t fWin32FileDevice::UsedSpace() {
  uint64_t available = 0, total = 0;
  return os::GetDiskFreeSpaceExA(m_root.CStr(), &available, &total, nullptr) ? int64_t(total - available) : -1;
}

DeviceSearch* fWin32FileDevice::FindFirst(const char* directory) {
  fString pattern(directory);
  uint32_t n = pattern.Length();
  pattern.AppendCString(n && pattern[n - 1] == '\\' ? "*" : "\\*");
  void* memory = MemAlloc(sizeof(DeviceSearch));
  if (!memory) return nullptr;
  auto* search = new (memory) DeviceSearch{nullptr, MemAlloc(sizeof(os::WIN32_FIND_DATAW)), fString(), kFileTypeNone};
  if (!search->findData) {
    FreeSearch(search);
    return nullptr;
  }
  search->find = os::FindFirstFileW(fWString(pattern).CStr(), static_cast<os::WIN32_FIND_DATAW*>(search->findData));
  if (search->find == os::INVALID_HANDLE_VALUE) {
    FreeSearch(search);
    return nullptr;
  }
  TakeFindEntry(search);
  return search;
}

int32_t fWin32FileDevice::FindNext(DeviceSearch* search) {
  if (!search || !search->find || search->find == os::INVALID_HANDLE_VALUE) return kFindError;
  if (os::FindNextFileW(search->find, static_cast<os::WIN32_FIND_DATAW*>(search->findData))) {
    TakeFindEntry(search);
    return kFindEntry;
  }
  return os::GetLastFileError() == os::ERROR_NO_MORE_FILES ? kFindEnd : kFindError;
}

int32_t fWin32FileDevice::FindClose(DeviceSearch* search) {
  if (!search) return kFindError;
  int32_t result = kFindError;
  if (search->find && search->find != os::INVALID_HANDLE_VALUE) result = os::FindClose(search->find) ? kFindEntry : kFindEnd;
  FreeSearch(search);
  return result;
}

HANDLE fWin32FileDevice::GetWakeEvent() {
  fEventRecord* record = m_worker.thread.GetWakeEvent();
  return record ? record->event : nullptr;
}
