// The DirectShow stand-in: a movie graph made by one call, which opens a file
// with FFmpeg, connects its video stream to the one renderer filter added to
// it (offering YV12 only, converted from whatever the decoder gives) and
// delivers frames from its own streaming thread, paced by their time stamps.
// Sound, when the file has some and an audio device opens, plays through
// OpenAL. Only what the movie player calls is here, with DirectShow's values.
#pragma once
#include <cstdint>

#include "platform/wintypes.h"

typedef int64_t REFERENCE_TIME;  // 100 ns units
typedef double REFTIME;          // seconds
typedef int32_t OAFilterState;
typedef intptr_t LONG_PTR;

enum FILTER_STATE : int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

constexpr LONG EC_COMPLETE = 1;
constexpr HRESULT E_ABORT = HRESULT(0x80004004u);
constexpr HRESULT VFW_E_NOT_FOUND = HRESULT(0x80040216u);
constexpr HRESULT VFW_E_CANNOT_CONNECT = HRESULT(0x80040217u);
constexpr HRESULT VFW_E_CANNOT_RENDER = HRESULT(0x80040218u);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = HRESULT(0x8004022Au);
constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = HRESULT(0x80040240u);
constexpr HRESULT HRESULT_FILE_NOT_FOUND = HRESULT(0x80070002u);  // from Win32 error 2

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// Interface identifiers.
constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID IID_IBaseFilter = {0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID IID_IGraphBuilder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID IID_IMediaControl = {0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID IID_IMediaPosition = {0x56A868B2, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID IID_IBasicAudio = {0x56A868B3, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID IID_IMediaEvent = {0x56A868B6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID IID_IMediaSample = {0x56A8689A, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// Media types and format types.
constexpr GUID MEDIATYPE_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID MEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID MEDIASUBTYPE_YV12 = {0x32315659, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID MEDIASUBTYPE_RGB24 = {0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID FORMAT_VideoInfo = {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constexpr GUID FORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constexpr DWORD kFourCcYV12 = 0x32315659;  // "YV12"

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // negative: rows run top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "bitmap header layout");

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88, "video info layout");

struct dsUnknown;

struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  dsUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
};

// The base classes' media type: the record plus typed access to its format.
class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType() : AM_MEDIA_TYPE{} {}
  const GUID* Type() const { return &majortype; }
  const GUID* Subtype() const { return &subtype; }
  const GUID* FormatType() const { return &formattype; }
  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
};

// The counted-object base of the graph's interfaces (COM's, with QueryInterface;
// the Direct3D stand-in keeps its own). Objects free themselves at their last
// Release.
struct dsUnknown {
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~dsUnknown() = default;
};

struct IMediaSample : dsUnknown {
  virtual HRESULT GetPointer(BYTE** out) = 0;
  virtual LONG GetActualDataLength() = 0;

 protected:
  ~IMediaSample() = default;
};

// What the graph asks of a renderer filter: accept a connection of one type
// and take samples.
struct IBaseFilter : dsUnknown {
  virtual HRESULT ConnectInput(const CMediaType* type) = 0;
  virtual HRESULT Receive(IMediaSample* sample) = 0;

 protected:
  ~IBaseFilter() = default;
};

struct IGraphBuilder : dsUnknown {
  // The graph holds a reference to the filter until it is destroyed.
  virtual HRESULT AddFilter(IBaseFilter* filter, const char16_t* name) = 0;
  // Opens the file and connects its video stream to the renderer filter.
  virtual HRESULT RenderFile(const char16_t* file, const char16_t* playList) = 0;

 protected:
  ~IGraphBuilder() = default;
};

struct IMediaControl : dsUnknown {
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  // Returns once the streaming thread has left the renderer.
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(LONG timeoutMs, OAFilterState* state) = 0;

 protected:
  ~IMediaControl() = default;
};

struct IMediaEvent : dsUnknown {
  // Time-out 0 only: E_ABORT when no event waits.
  virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) = 0;
  virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;

 protected:
  ~IMediaEvent() = default;
};

struct IMediaPosition : dsUnknown {
  virtual HRESULT get_Duration(REFTIME* seconds) = 0;
  virtual HRESULT get_CurrentPosition(REFTIME* seconds) = 0;
  virtual HRESULT put_CurrentPosition(REFTIME seconds) = 0;

 protected:
  ~IMediaPosition() = default;
};

// Queryable; the kit holds it and never calls it.
struct IBasicAudio : dsUnknown {
 protected:
  ~IBasicAudio() = default;
};

// The base video renderer: reference counting, the filter interface, and the
// three hooks a renderer overrides. ConnectInput asks CheckMediaType, then
// SetMediaType; Receive hands the sample to DoRenderSample on the streaming
// thread.
class CBaseVideoRenderer : public IBaseFilter {
 public:
  CBaseVideoRenderer(const GUID& classId, const char16_t* name, dsUnknown* outer, HRESULT* result);
  virtual ~CBaseVideoRenderer();
  CBaseVideoRenderer(const CBaseVideoRenderer&) = delete;
  CBaseVideoRenderer& operator=(const CBaseVideoRenderer&) = delete;

  HRESULT QueryInterface(const GUID& iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT ConnectInput(const CMediaType* type) override;
  HRESULT Receive(IMediaSample* sample) override;

  virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
  virtual HRESULT SetMediaType(const CMediaType* type) { return S_OK; }
  virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
  const GUID& ClassId() const { return m_classId; }

 private:
  GUID m_classId;
  int32_t m_refCount = 0;  // atomically changed; the creator adds the first
};

// A new filter graph (one reference), or an error code.
HRESULT dsCreateFilterGraph(IGraphBuilder** out);
// Test seam: graphs come from `factory` until it is set back to null.
typedef HRESULT (*dsGraphFactory)(IGraphBuilder** out);
void dsSetGraphFactory(dsGraphFactory factory);
// Whether the graphs play sound: false keeps every graph silent (tests).
void dsSetAudioEnabled(bool enabled);
// Whether graphs made from now on wait for time stamps: false delivers every
// frame at once and ends at once (the fuzz target).
void dsSetPacing(bool paced);
// Test seam: graphs made from now on keep a clock that dsStepClock moves (from
// 0) in place of the wall clock, and a look at a running graph's events waits
// until its streaming thread has handed over every frame due by that clock,
// so that what each step sees follows the steps alone, however slow the
// machine. One thread steps it.
void dsSetSteppedClock(bool stepped);
void dsStepClock(double seconds);
