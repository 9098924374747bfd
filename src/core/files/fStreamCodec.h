// Stream codecs: turn the stored bytes of a compressed file segment into its
// logical bytes, one step per call. Every step records what it consumed and
// produced in the codec's CodecState, sets a status and then signals the
// completion event, also when it refuses, so whoever waits on it never hangs.
#pragma once
#include <cstdint>

#include "platform/wintypes.h"

struct z_stream_s;

enum CodecStatus : uint32_t {
  kCodecReady = 0,
  kCodecFailed = 1,      // until a successful Init or Reset
  kCodecStreamEnd = 2,
  kCodecNeedInput = 3,   // input ran out before the goal
  kCodecOutputFull = 4,  // destination full, input (or output) left
  kCodecSkipDone = 5,
  kCodecBusy = 6,        // decode calls refuse; set by no codec here
};

enum CodecMode : uint32_t { kCodecSkipping = 0, kCodecDecoding = 1, kCodecIdle = 3 };

struct CodecState {
  z_stream_s* stream;
  HANDLE completionEvent;  // an event of the platform layer, not owned
  uint64_t totalProduced;
  uint64_t produced;    // by the current call
  uint64_t consumed;    // by the current call
  uint64_t remainingSkip;
  uint32_t status;
  uint32_t windowBits;
};

class StreamCodec {
 public:
  virtual ~StreamCodec() {}
  virtual bool Init(uint32_t windowBits) = 0;
  virtual bool Reset(HANDLE completionEvent) = 0;
  // Decodes and drops output until the goal is met; a goal of 0 continues the
  // previous skip. Never writes to the caller's memory.
  virtual bool DecodeSkip(const void* input, uint64_t inputLength, uint64_t goal) = 0;
  // Null input (or length 0) goes on with the input left by the previous call.
  virtual bool DecodeInto(const void* input, uint64_t inputLength, void* destination, uint64_t destinationLength) = 0;

  CodecState* State() const { return m_state; }
  uint32_t Status() const { return m_state->status; }
  uint32_t Tag() const { return m_tag; }
  uint32_t Mode() const { return m_mode; }

  CodecState* m_state = nullptr;
  uint64_t m_logicalPosition = 0;  // kept by the file layer
  uint32_t m_mode = kCodecIdle;
  uint32_t m_tag = 0;
};

// Inflates zlib streams (RFC 1950 wrapper) with a 15-bit window by default.
class ZlibCodec : public StreamCodec {
 public:
  static constexpr uint32_t kTag = 0x5A4C4942;  // "ZLIB", most significant byte first

  ZlibCodec();
  ~ZlibCodec() override;
  bool Init(uint32_t windowBits) override;
  bool Reset(HANDLE completionEvent) override;
  bool DecodeSkip(const void* input, uint64_t inputLength, uint64_t goal) override;
  bool DecodeInto(const void* input, uint64_t inputLength, void* destination, uint64_t destinationLength) override;

 private:
  void ClearCounters();
  bool Finish(uint32_t status, bool answer);
  CodecState m_codecState;
  bool m_outputPending = false;  // the last inflate filled its room; more may come without input
};

// zlib's allocator callbacks on the kit heap (zero-filled blocks).
void* ZlibAlloc(void* opaque, unsigned items, unsigned size);
void ZlibFree(void* opaque, void* block);
