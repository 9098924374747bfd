// File devices: one device serves every path below its root. fFileDevice is
// the interface the file system, synchronous files and directory searches
// call; fWin32FileDevice maps it onto the platform's Win32-shaped file calls
// and owns the device's I/O worker thread. Failures are answered as false,
// null or -1; a test may derive from the device to inject them.
#pragma once
#include <cstdint>

#include "core/files/fIoWorker.h"
#include "core/runtime/OrderedMap.h"
#include "core/runtime/fString.h"
#include "core/runtime/fThread.h"
#include "platform/wintypes.h"

class StreamCodec;
typedef OrderedMap<uint32_t, StreamCodec*> CodecMap;

// A file time (100 ns units since 1601) with its calendar form in UTC.
struct FileTimeStamp {
  uint64_t fileTime;
  uint16_t year;
  uint8_t month, day, hour, minute, second;
};

enum FileType : uint32_t { kFileTypeNone = 0, kFileTypeFile = 1, kFileTypeDirectory = 2 };

enum FileAttributes : uint32_t {
  kFileAttributeArchive = 0x01,
  kFileAttributeCompressed = 0x02,  // read only
  kFileAttributeEncrypted = 0x04,   // read only
  kFileAttributeHidden = 0x08,
  kFileAttributeReadOnly = 0x10,
  kFileAttributeSystem = 0x20,
  kFileAttributeTemporary = 0x40,
  kFileAttributeNormal = 0x80,  // written alone; the other bits are then ignored
  kFileAttributeLink = 0x100,    // read only: a link; the rest describes what it names
  kFileAttributeDevice = 0x200,  // read only: neither a file nor a folder (a FIFO, a device)
};

struct FileInfo {
  FileTimeStamp creation;
  FileTimeStamp lastWrite;
  FileTimeStamp lastAccess;
  uint64_t size;
  uint32_t type;
  uint32_t attributes;
  uint8_t exists;
};

// Seek origins.
enum FileOrigin : uint32_t { kFileBegin = 0, kFileCurrent = 1, kFileEnd = 2 };

// Answers of FindNext and FindClose.
enum FindResult : int32_t { kFindEntry = 0, kFindEnd = 1, kFindError = 2 };

// One listing of one real directory; the current entry's name and type.
struct DeviceSearch {
  HANDLE find;
  void* findData;  // the platform's find record (592 bytes), from the kit heap
  fString name;
  uint32_t type;
};

class fFileDevice {
 public:
  fFileDevice(const fString& mountPath, uint32_t mode);
  virtual ~fFileDevice();

  virtual fString ResolvePath(const fString& path);
  virtual fString MakeAbsolute(const fString& path);
  virtual fString GetRoot() const { return m_root; }
  virtual bool Configure() = 0;
  virtual bool OnUnmount() = 0;
  // Hands a request of an asynchronous file to the device's worker; false
  // when the worker is stopping.
  virtual bool QueueRequest(FileRequest* request) { return FileIoWorkerQueue(&m_worker, request); }
  // Ends the worker thread and fails what it still held; again, nothing.
  // The worker calls the device's operations, so a device is stopped before
  // any part of it is destroyed (the file system does it at unmount).
  void StopWorker();
  // flags is read (and may be changed) through the pointer; the device stores
  // itself into deviceSlot. Null when the file cannot be opened.
  virtual HANDLE Open(const fString& path, uint32_t* flags, int64_t* sizeAdjustment, CodecMap* codecs, void* file,
                      fFileDevice** deviceSlot) = 0;
  virtual bool Close(HANDLE handle) = 0;
  virtual int64_t Read(HANDLE handle, uint64_t offset, uint64_t count, void* buffer) = 0;
  virtual int64_t Write(HANDLE handle, uint64_t offset, uint64_t count, const void* buffer) = 0;
  virtual int64_t Seek(HANDLE handle, int64_t offset, uint32_t origin) = 0;
  virtual bool Flush(HANDLE handle) = 0;
  virtual bool SetEnd(HANDLE handle, uint64_t size) = 0;
  virtual int64_t GetSize(HANDLE handle) = 0;
  virtual bool GetInfo(const fString& path, FileInfo* info) = 0;
  virtual bool SetAttributes(const fString& path, const FileInfo* info) = 0;
  virtual bool Exists(const fString& path) = 0;
  virtual bool CreateDirectory(const fString& path) = 0;
  virtual bool Delete(const fString& path) = 0;
  virtual bool Move(const fString& from, const fString& to) = 0;
  virtual bool Copy(const fString& from, const fString& to) = 0;
  virtual int64_t FreeSpace() = 0;
  virtual int64_t UsedSpace() = 0;
  virtual DeviceSearch* FindFirst(const char* directory) = 0;
  virtual int32_t FindNext(DeviceSearch* search) = 0;
  virtual int32_t FindClose(DeviceSearch* search) = 0;
  virtual HANDLE GetWakeEvent() = 0;
  virtual fThread* GetThread() = 0;
  // Operations of the table without a name of their own; a mounted device
  // (mode 0, configuration words 0) answers -1, true, true, false and null.
  virtual int64_t Slot15() = 0;
  virtual bool Slot23() = 0;
  virtual bool Slot24() = 0;
  virtual bool Slot30() = 0;  // true when the last configuration word is set in mode 1
  virtual void* Slot33() = 0;  // an address inside the device when the first configuration byte is 1

 protected:
  fString m_root;
  FileIoWorker m_worker;
  uint32_t m_mode;
  uint32_t m_config[3] = {};
};

class fWin32FileDevice : public fFileDevice {
 public:
  // Starts the worker thread at once, pinned to the given processor.
  fWin32FileDevice(const fString& mountPath, uint32_t mode, uint32_t processor, const uint32_t* config = nullptr);
  ~fWin32FileDevice() override;

  bool Configure() override;
  bool OnUnmount() override { return true; }
  HANDLE Open(const fString& path, uint32_t* flags, int64_t* sizeAdjustment, CodecMap* codecs, void* file,
              fFileDevice** deviceSlot) override;
  bool Close(HANDLE handle) override;
  int64_t Read(HANDLE handle, uint64_t offset, uint64_t count, void* buffer) override;
  int64_t Write(HANDLE handle, uint64_t offset, uint64_t count, const void* buffer) override;
  int64_t Seek(HANDLE handle, int64_t offset, uint32_t origin) override;
  bool Flush(HANDLE handle) override;
  bool SetEnd(HANDLE handle, uint64_t size) override;
  int64_t GetSize(HANDLE handle) override;
  bool GetInfo(const fString& path, FileInfo* info) override;
  bool SetAttributes(const fString& path, const FileInfo* info) override;
  bool Exists(const fString& path) override;
  bool CreateDirectory(const fString& path) override;
  bool Delete(const fString& path) override;
  bool Move(const fString& from, const fString& to) override;
  bool Copy(const fString& from, const fString& to) override;
  int64_t FreeSpace() override;
  int64_t UsedSpace() override;
  DeviceSearch* FindFirst(const char* directory) override;
  int32_t FindNext(DeviceSearch* search) override;
  int32_t FindClose(DeviceSearch* search) override;
  HANDLE GetWakeEvent() override;
  fThread* GetThread() override { return &m_worker.thread; }
  int64_t Slot15() override { return -1; }
  bool Slot23() override { return true; }
  bool Slot24() override { return true; }
  bool Slot30() override { return m_config[2] != 0 && m_mode == 1; }
  void* Slot33() override { return (m_config[0] & 0xFF) == 1 ? static_cast<void*>(m_config) : nullptr; }

 private:
  static void WorkerEntry(fThread* thread);
  uint32_t m_processor;
};

// Win32 attribute bits to the kit's and back.
uint32_t KitAttributesFromWin32(uint32_t win32);
uint32_t Win32AttributesFromKit(uint32_t kit);
