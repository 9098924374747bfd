// fFile: the kit's synchronous file stream. Reads fill one buffer a whole
// aligned block at a time (with 0x400, the next block is prefetched into a
// spare buffer and swapped in); writes collect in the buffer until a write
// does not continue the buffered range, a read needs the buffer, or the file
// closes. Requests larger than the buffer go straight to the device.
// Results are 64-bit; -1 is failure. A failed operation clears good and every
// later read, write or seek then fails at once; closing such a file answers false.
#pragma once
#include <cstdint>

#include "core/files/fFileDevice.h"
#include "core/runtime/DynArray.h"
#include "core/runtime/fString.h"
#include "platform/os/osFile.h"

enum FileOpenFlags : uint32_t {
  kFileOpenRead = 0x1,
  kFileOpenWrite = 0x2,
  kFileOpenTruncate = 0x4,     // with write: create or truncate; else open or create, keeping the content
  kFileOpenUnbuffered = 0x10,  // the system cache is bypassed; reads in whole blocks
  kFileOpenIgnored = 0x80,     // accepted and cleared at open
  kFileOpenTemporary = 0x100,  // ".tmp" appended; the path is kept in the temporary-path list
  kFileOpenDelayed = 0x200,    // the constructor does not open; FileOpenNow does
  kFileOpenOverlapped = 0x400, // read-only: overlapped reads with a prefetch of the next block
  kFileOpenWindow = 0x1000,    // the file is [base, base + window length) of the stored file
  kFileOpenKeepContent = 0x2000,
};

// A stored range of a file and the logical range it gives; codec tag 0: the
// bytes are stored as they are, else the codec of that tag decodes them.
struct FileSegment {
  uint64_t storedOffset;
  uint64_t storedLength;
  uint64_t logicalOffset;
  uint64_t logicalLength;
  uint32_t codecTag;
};
static_assert(sizeof(FileSegment) == 4 * sizeof(uint64_t) + alignof(uint64_t), "four offsets and a codec tag");

struct FileSegmentMap {
  uint64_t baseOffset;
  uint64_t windowLength;
  uint64_t sizeGrowth;  // sum of logical minus stored lengths
  DynArray40<FileSegment> segments;
};

struct FileBuffer {
  uint8_t* buffer;
  uint8_t* spare;                    // receives the prefetched next block
  os::OVERLAPPED* pendingPrefetch;   // with its own manual-reset event; null when none
  uint64_t prefetchLength;
  uint64_t prefetchOffset;  // device offset of the spare buffer's block
  uint64_t cursor;  // next byte to read, or bytes written into the buffer
  uint64_t start;   // device offset of the buffer's first byte
  uint64_t valid;   // file bytes held (read mode) or waiting (write mode)
  uint64_t capacity;
  uint8_t readMode;
};

class fFile {
 public:
  fFile(const char* path, uint32_t flags, StreamCodec* codec, uint64_t bufferSize);
  fFile(const fString& path, uint32_t flags, StreamCodec* codec, uint64_t bufferSize);
  ~fFile();
  fFile(const fFile&) = delete;
  fFile& operator=(const fFile&) = delete;

  FileSegmentMap m_segments;
  fString m_openPath;  // replaced by the device's resolved form at open
  fString m_name;      // as the caller gave it
  uint64_t m_position;
  int64_t m_sizeAdjustment;
  uint64_t m_cachedSize;
  uint64_t m_bufferSize;
  fFileDevice* m_device;
  HANDLE m_handle;
  FileBuffer m_buffer;
  FileBuffer m_decodeWindow;
  CodecMap m_codecs;  // owns its codecs
  uint32_t m_flags;
  uint8_t m_good;
  uint8_t m_open;
};

void FileOpen(fFile* file, const char* path, uint32_t flags, StreamCodec* codec, uint64_t bufferSize);
void FileOpenPath(fFile* file, const fString& path, uint32_t flags, StreamCodec* codec, uint64_t bufferSize);
bool FileOpenNow(fFile* file);
inline bool FileIsGood(const fFile* file) { return file->m_good != 0; }
inline bool FileIsOpen(const fFile* file) { return file->m_open != 0; }
inline fString FileGetPath(const fFile* file) { return file->m_name; }
inline uint64_t FileGetPosition(const fFile* file) { return file->m_position; }
uint64_t FileGetSize(fFile* file);
uint32_t FileGetSize32(fFile* file);
uint64_t FileQuerySize(fFile* file);

int64_t FileReadBuffered(fFile* file, void* destination, uint64_t count);
int64_t FileReadBytes(fFile* file, void* destination, uint32_t count);
int64_t FileReadBytesSigned(fFile* file, void* destination, int32_t count);
int64_t FileReadChunk(fFile* file, uint64_t position, void* destination, uint64_t count);
int64_t FileReadThroughBuffer(fFile* file, uint64_t position, void* destination, uint64_t count);
int64_t FileReadDirect(fFile* file, void* destination, uint64_t count);

int64_t FileWrite(fFile* file, const void* source, uint64_t count);
int64_t FileWriteBytes(fFile* file, const void* source, uint32_t count);
int64_t FileWriteBytesSigned(fFile* file, const void* source, int32_t count);
int64_t FileWriteBuffered(fFile* file, uint64_t position, const void* source, uint64_t count);
int64_t FileWriteDirect(fFile* file, uint64_t count, const void* source);
// False (and good cleared) when the device wrote less than was buffered.
bool FileFlushWriteBuffer(fFile* file);

int64_t FileSetPosition(fFile* file, int64_t offset, uint32_t origin);
int64_t FileSeekDirect(fFile* file, int64_t offset, uint32_t origin);
void FileSetReadWindow(fFile* file, bool read, uint64_t position);
bool FileFillBuffer(fFile* file, uint64_t deviceOffset, uint64_t endOffset);
// True when the file is closed and no operation on it failed.
bool FileCloseHandle(fFile* file);
void FileClose(fFile* file);

// Both blocks of a buffer, aligned to their size when it is a power of two;
// without memory the buffer stays empty (capacity 0).
void FileBufferAllocate(FileBuffer& buffer, uint64_t size);
void FileBufferFree(FileBuffer& buffer);
// The prefetched block (at start) becomes the buffer; the old one the spare.
void FileBufferSwapIn(FileBuffer& buffer, uint64_t start);
// A read of whole blocks: n rounded up to the block size (n itself without one).
inline uint64_t FileRoundUp(uint64_t n, uint64_t block) { return block ? (n + block - 1) / block * block : n; }

// An overlapped record at a device offset with its own manual-reset event.
os::OVERLAPPED* FileNewOverlapped(uint64_t offset, bool signalled);
void FileDeleteOverlapped(os::OVERLAPPED* overlapped);

// Paths of files opened with kFileOpenTemporary, kept until the process ends.
bool TemporaryPathListContains(const fString& path);
