// The zlib inflate codec. Skips inflate into a 16384-byte stack area so the
// caller's memory is never touched; decodes inflate straight into the
// destination. inflate's Z_BUF_ERROR with no input left only means "feed me".
#include "core/files/fStreamCodec.h"

#include <zlib.h>

#include <cstring>

#include "core/runtime/fMemory.h"
#include "platform/os/osSync.h"

namespace {

constexpr uint32_t kSkipPiece = 16384;
constexpr uint64_t kMaxInflatePiece = 1u << 30;

void PrepareStream(z_stream* s) {
  std::memset(s, 0, sizeof *s);
  s->zalloc = ZlibAlloc;
  s->zfree = ZlibFree;
}

}  // namespace

void* ZlibAlloc(void* opaque, unsigned items, unsigned size) {
  uint64_t bytes = uint64_t(items) * size;
  if (bytes > 0x7FFFFFFF) return nullptr;
  void* p = MemAlloc(size_t(bytes));
  if (p) std::memset(p, 0, size_t(bytes));
  return p;
}

void ZlibFree(void* opaque, void* block) { MemDelete(block); }

ZlibCodec::ZlibCodec() {
  std::memset(&m_codecState, 0, sizeof m_codecState);
  m_state = &m_codecState;
  m_tag = kTag;
  m_codecState.windowBits = 15;
  m_codecState.stream = static_cast<z_stream*>(MemAlloc(sizeof(z_stream)));
  if (!m_codecState.stream) {
    m_codecState.status = kCodecFailed;
    return;
  }
  PrepareStream(m_codecState.stream);
  m_codecState.status = inflateInit2(m_codecState.stream, 15) == Z_OK ? kCodecReady : kCodecFailed;
}

ZlibCodec::~ZlibCodec() {
  if (m_codecState.stream) {
    inflateEnd(m_codecState.stream);
    MemFree(m_codecState.stream);
  }
}

void ZlibCodec::ClearCounters() {
  m_mode = kCodecIdle;
  m_logicalPosition = 0;
  m_codecState.totalProduced = m_codecState.produced = m_codecState.consumed = 0;
  m_codecState.remainingSkip = 0;
  m_codecState.status = kCodecReady;
  m_outputPending = false;
}

bool ZlibCodec::Init(uint32_t windowBits) {
  m_codecState.windowBits = windowBits;
  ClearCounters();
  if (!m_codecState.stream) {
    m_codecState.stream = static_cast<z_stream*>(MemAlloc(sizeof(z_stream)));
    if (!m_codecState.stream) return m_codecState.status = kCodecFailed, false;
  } else {
    inflateEnd(m_codecState.stream);
  }
  PrepareStream(m_codecState.stream);
  if (inflateInit2(m_codecState.stream, int(windowBits)) != Z_OK) return m_codecState.status = kCodecFailed, false;
  return true;
}

bool ZlibCodec::Reset(HANDLE completionEvent) {
  m_codecState.completionEvent = completionEvent;
  ClearCounters();
  if (!m_codecState.stream || inflateReset(m_codecState.stream) != Z_OK) {
    m_codecState.status = kCodecFailed;
    return false;
  }
  return true;
}

bool ZlibCodec::Finish(uint32_t status, bool answer) {
  m_codecState.status = status;
  if (m_codecState.completionEvent) os::SetEvent(m_codecState.completionEvent);
  return answer;
}

bool ZlibCodec::DecodeSkip(const void* input, uint64_t inputLength, uint64_t goal) {
  CodecState& cs = m_codecState;
  m_mode = kCodecSkipping;
  cs.produced = cs.consumed = 0;
  if (cs.status == kCodecFailed || cs.status == kCodecBusy) return Finish(cs.status, false);
  if (goal != 0) cs.remainingSkip = goal;
  z_stream* s = cs.stream;
  s->next_in = static_cast<Bytef*>(const_cast<void*>(input));
  s->avail_in = uInt(inputLength);
  if (inputLength != 0) {
    while (cs.remainingSkip != 0) {
      alignas(16) Bytef scratch[kSkipPiece];
      uInt piece = cs.remainingSkip >= kSkipPiece ? kSkipPiece : uInt(cs.remainingSkip);
      uInt before = s->avail_in;
      s->next_out = scratch;
      s->avail_out = piece;
      int ret = inflate(s, Z_SYNC_FLUSH);
      uint64_t got = piece - s->avail_out;
      cs.totalProduced += got;
      cs.remainingSkip -= got;
      cs.produced += got;
      cs.consumed += before - s->avail_in;
      m_outputPending = s->avail_out == 0;  // a skip ending on a full piece may leave output in zlib
      if (ret == Z_STREAM_END) return Finish(kCodecStreamEnd, true);
      if (ret == Z_BUF_ERROR && s->avail_in == 0) break;  // nothing more without input
      if (ret != Z_OK) return Finish(kCodecFailed, false);
      if (s->avail_in == 0 && s->avail_out != 0) break;
    }
  }
  return Finish(cs.remainingSkip != 0 ? kCodecNeedInput : kCodecSkipDone, true);
}

bool ZlibCodec::DecodeInto(const void* input, uint64_t inputLength, void* destination, uint64_t destinationLength) {
  CodecState& cs = m_codecState;
  m_mode = kCodecDecoding;
  cs.produced = cs.consumed = 0;
  if (cs.status == kCodecFailed || cs.status == kCodecBusy) return Finish(cs.status, false);
  z_stream* s = cs.stream;
  if (input && inputLength != 0) {
    s->next_in = static_cast<Bytef*>(const_cast<void*>(input));
    s->avail_in = uInt(inputLength);
  }
  Bytef* out = static_cast<Bytef*>(destination);
  for (;;) {
    bool moreToCome = s->avail_in != 0 || m_outputPending;
    if (!moreToCome || cs.produced >= destinationLength) {
      return Finish(moreToCome ? kCodecOutputFull : kCodecNeedInput, true);
    }
    uint64_t room = destinationLength - cs.produced;
    uInt piece = uInt(room < kMaxInflatePiece ? room : kMaxInflatePiece);
    uInt before = s->avail_in;
    s->next_out = out + cs.produced;
    s->avail_out = piece;
    int ret = inflate(s, Z_SYNC_FLUSH);
    uint64_t got = piece - s->avail_out;
    cs.consumed += before - s->avail_in;
    cs.produced += got;
    cs.totalProduced += got;
    m_outputPending = s->avail_out == 0;
    if (ret == Z_BUF_ERROR && s->avail_in == 0) {
      m_outputPending = false;
      return Finish(kCodecNeedInput, true);
    }
    if (ret == Z_STREAM_END) return Finish(kCodecStreamEnd, true);
    if (ret != Z_OK) return Finish(kCodecFailed, false);
  }
}
