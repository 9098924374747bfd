// The filter graph: FFmpeg demuxes and decodes, swscale turns every picture
// into YV12 (Y, then V, then U), and a streaming thread hands each frame to
// the renderer filter when the running clock reaches its time stamp. The
// clock is the wall clock from Run, carried over Pause and Stop, and set by
// the sound's own clock while sound plays, so pictures follow the sound; a
// test run that steps its frames steps this clock too (dsStepClock), and then
// a look at the graph's events waits until the streaming thread has handed
// over what fell due, so that each frame sees the same pictures. A
// seek is done by the streaming thread itself, so only that thread touches
// FFmpeg and OpenAL after RenderFile. Stop returns once the thread has left
// the renderer.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/dsAudio.h"
#include "platform/dshow/dshow.h"
#include "platform/os/osDirectory.h"
#include "platform/os/osWaitLedger.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<dsGraphFactory> g_factory{nullptr};
constexpr double kSoundAhead = 0.25;       // seconds of sound queued ahead before reading on
constexpr size_t kMaxQueuedPackets = 512;  // video packets read ahead for the sound, at most
std::atomic<bool> g_audioEnabled{true};
std::atomic<bool> g_paced{true};
std::atomic<bool> g_stepped{false};
std::atomic<double> g_steppedSeconds{0.0};
constexpr double kBusy = -HUGE_VAL;  // the streaming thread's idle mark while it works

// The game's videos are ASF files of Windows Media pictures and sound. Only
// that demuxer and those decoders may read a file: another format (a picture
// of an image codec, say) is refused before any of its code sees a byte.
constexpr const char* kDemuxers = "asf";
constexpr const char* kDecoders =
    "wmv1,wmv2,wmv3,vc1,msmpeg4v1,msmpeg4v2,msmpeg4,wmav1,wmav2,wmapro,wmavoice,wmalossless,mp3float,mp3";

// A codec of the game's videos, opened; false for any other.
bool OpenDecoder(AVCodecContext* context, const AVCodec* codec) {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "codec_whitelist", kDecoders, 0);
  const bool opened = avcodec_open2(context, codec, &options) >= 0;
  av_dict_free(&options);
  return opened;
}

// A time of the movie as a clock span. A file's time stamps can be anything:
// what is not a time from 0 to about 30 years is taken as 0 or that bound.
constexpr double kLongestMovie = 1e9;  // seconds

double Bounded(double seconds) {
  if (!(seconds > 0)) return 0.0;
  return seconds < kLongestMovie ? seconds : kLongestMovie;
}

Clock::time_point WallPoint(double seconds) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

// The sample handed to the renderer: the graph's frame buffer.
class dsSample final : public IMediaSample {
 public:
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMediaSample) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Owned by the graph: counting is not needed for a sample that lives as long.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetPointer(BYTE** out) override {
    if (!out) return E_POINTER;
    *out = data.data();
    return S_OK;
  }
  LONG GetActualDataLength() override { return LONG(data.size()); }

  std::vector<BYTE> data;
};

struct dsEvent {
  LONG code;
  LONG_PTR param1, param2;
};

class dsFilterGraph final : public IGraphBuilder,
                            public IMediaControl,
                            public IMediaEvent,
                            public IMediaPosition,
                            public IBasicAudio {
 public:
  dsFilterGraph() = default;
  ~dsFilterGraph();

  HRESULT QueryInterface(const GUID& iid, void** out) override;
  ULONG AddRef() override { return ULONG(m_refCount.fetch_add(1) + 1); }
  ULONG Release() override {
    int32_t left = m_refCount.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return ULONG(left);
  }

  HRESULT AddFilter(IBaseFilter* filter, const char16_t* name) override;
  HRESULT RenderFile(const char16_t* file, const char16_t* playList) override;

  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(LONG timeoutMs, OAFilterState* state) override;

  HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) override;
  HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override { return S_OK; }

  HRESULT get_Duration(REFTIME* seconds) override;
  HRESULT get_CurrentPosition(REFTIME* seconds) override;
  HRESULT put_CurrentPosition(REFTIME seconds) override;

 private:
  HRESULT OpenStreams(const std::string& path);
  bool OpenAudio();
  void Stream();
  // Decodes the next picture into the sample; false at the end of the file.
  bool NextFrame(double& time);
  // Reads one packet: a video one joins the queue, a sound one is played.
  // False at the end of the file.
  bool ReadPacket();
  // Reads ahead until the sound is queued up to `until` seconds of the movie.
  void FillSound(double until);
  bool ReceiveFrame(double& time);
  void ConvertFrame();
  void DecodeAudio(const AVPacket* packet);
  void Seek(double seconds);
  double PositionLocked() const;
  // Waits until the clock reaches `time`; false when a stop, pause, seek or
  // quit came first.
  enum WaitResult { kDue, kInterrupted, kFeedSound };
  template <class Interrupted>
  WaitResult WaitForFrameTime(std::unique_lock<std::mutex>& lock, double time, Interrupted interrupted);
  // Waits until the clock reads `due`; true when interrupted first.
  template <class Interrupted>
  bool WaitUntil(std::unique_lock<std::mutex>& lock, double due, Interrupted interrupted);
  // Seconds on the graph's clock: the wall clock's, or the stepped one's.
  double Now() const {
    return m_stepped ? g_steppedSeconds.load() : std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
  }
  // Pause and Stop: the clock stops, and the streaming thread is out of the renderer.
  void Halt(FILTER_STATE state);

  std::atomic<int32_t> m_refCount{0};
  const bool m_paced = g_paced.load();
  const bool m_stepped = g_stepped.load();
  std::vector<IBaseFilter*> m_filters;
  IBaseFilter* m_renderer = nullptr;

  AVFormatContext* m_format = nullptr;
  AVCodecContext* m_video = nullptr;
  AVCodecContext* m_audio = nullptr;
  int m_videoStream = -1;
  int m_audioStream = -1;
  SwsContext* m_scale = nullptr;
  SwrContext* m_resample = nullptr;
  AVFrame* m_frame = nullptr;
  AVFrame* m_yuv = nullptr;
  AVPacket* m_packet = nullptr;
  bool m_draining = false;
  bool m_readEnd = false;
  std::deque<AVPacket*> m_videoPackets;  // read ahead for the sound
  double m_fillUntil = 0;
  bool m_fillBlocked = false;
  int m_width = 0, m_height = 0;
  double m_duration = 0;
  double m_startTime = 0;  // the stream's first time stamp, in seconds
  dsSample m_sample;
  dsAudioOut* m_sound = nullptr;
  std::vector<int16_t> m_soundScratch;

  // Shared with the streaming thread, under m_lock.
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::thread m_thread;
  FILTER_STATE m_state = State_Stopped;
  double m_position = 0;       // while not running
  double m_origin = 0;         // while running: the clock's time of position 0
  double m_idleUntil = kBusy;  // stepped: the streaming thread waits for this time
  bool m_seekPending = false;
  double m_seekTarget = 0;
  bool m_quit = false;
  bool m_delivering = false;
  std::deque<dsEvent> m_events;
};

dsFilterGraph::~dsFilterGraph() {
  if (m_thread.joinable()) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_quit = true;
    }
    m_wake.notify_all();
    os::WaitScope waiting(os::kWaitMovie);
    m_thread.join();
  }
  delete m_sound;
  for (AVPacket*& packet : m_videoPackets) av_packet_free(&packet);
  sws_freeContext(m_scale);
  swr_free(&m_resample);
  av_frame_free(&m_frame);
  av_frame_free(&m_yuv);
  av_packet_free(&m_packet);
  avcodec_free_context(&m_video);
  avcodec_free_context(&m_audio);
  avformat_close_input(&m_format);
  for (IBaseFilter* f : m_filters) f->Release();
}

HRESULT dsFilterGraph::QueryInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IGraphBuilder) {
    *out = static_cast<IGraphBuilder*>(this);
  } else if (iid == IID_IMediaControl) {
    *out = static_cast<IMediaControl*>(this);
  } else if (iid == IID_IMediaEvent) {
    *out = static_cast<IMediaEvent*>(this);
  } else if (iid == IID_IMediaPosition) {
    *out = static_cast<IMediaPosition*>(this);
  } else if (iid == IID_IBasicAudio) {
    *out = static_cast<IBasicAudio*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

HRESULT dsFilterGraph::AddFilter(IBaseFilter* filter, const char16_t* name) {
  if (!filter) return E_POINTER;
  filter->AddRef();
  m_filters.push_back(filter);
  return S_OK;
}

HRESULT dsFilterGraph::RenderFile(const char16_t* file, const char16_t* playList) {
  if (!file) return E_POINTER;
  if (m_format) return E_FAIL;  // one file per graph
  std::string path;
  if (!os::HostPathFromWide(reinterpret_cast<const os::WCHAR*>(file), path)) return HRESULT_FILE_NOT_FOUND;
  HRESULT hr = OpenStreams(path);
  if (FAILED(hr)) {
    avcodec_free_context(&m_video);
    avcodec_free_context(&m_audio);
    avformat_close_input(&m_format);
    return hr;
  }
  m_thread = std::thread([this] { Stream(); });
  return S_OK;
}

HRESULT dsFilterGraph::OpenStreams(const std::string& path) {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", kDemuxers, 0);
  av_dict_set(&options, "codec_whitelist", kDecoders, 0);
  int err = avformat_open_input(&m_format, path.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (err == AVERROR(ENOENT)) return HRESULT_FILE_NOT_FOUND;
  if (err < 0) return VFW_E_UNKNOWN_FILE_TYPE;
  if (avformat_find_stream_info(m_format, nullptr) < 0) return VFW_E_UNKNOWN_FILE_TYPE;
  const AVCodec* codec = nullptr;
  m_videoStream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (m_videoStream < 0 || !codec) return VFW_E_CANNOT_RENDER;
  AVStream* stream = m_format->streams[m_videoStream];
  m_video = avcodec_alloc_context3(codec);
  if (!m_video || avcodec_parameters_to_context(m_video, stream->codecpar) < 0 ||
      !OpenDecoder(m_video, codec))
    return VFW_E_CANNOT_RENDER;
  m_width = m_video->width;
  m_height = m_video->height;
  if (m_width <= 0 || m_height <= 0 || m_width > 16384 || m_height > 16384) return VFW_E_CANNOT_RENDER;

  if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0) {
    m_duration = double(m_format->duration) / AV_TIME_BASE;
  } else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    m_duration = double(stream->duration) * av_q2d(stream->time_base);
  }
  if (stream->start_time != AV_NOPTS_VALUE) m_startTime = double(stream->start_time) * av_q2d(stream->time_base);
  // Nonsense from a damaged header: no length, no offset.
  if (!(m_duration > 0 && m_duration < kLongestMovie)) m_duration = 0;
  if (!(std::fabs(m_startTime) < kLongestMovie)) m_startTime = 0;

  m_frame = av_frame_alloc();
  m_yuv = av_frame_alloc();
  m_packet = av_packet_alloc();
  if (!m_frame || !m_yuv || !m_packet) return E_OUTOFMEMORY;
  m_yuv->format = AV_PIX_FMT_YUV420P;
  m_yuv->width = m_width;
  m_yuv->height = m_height;
  if (av_frame_get_buffer(m_yuv, 0) < 0) return E_OUTOFMEMORY;
  const uint32_t luma = uint32_t(m_width) * uint32_t(m_height);
  m_sample.data.assign(luma + luma / 2, 0);

  // The renderer is offered YV12 alone, as a decoder with a colour converter
  // in front of it would offer it.
  if (!m_renderer && !m_filters.empty()) m_renderer = m_filters.front();
  if (!m_renderer) return VFW_E_CANNOT_RENDER;
  VIDEOINFOHEADER info{};
  info.rcSource = {0, 0, m_width, m_height};
  info.rcTarget = info.rcSource;
  if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
    info.AvgTimePerFrame = REFERENCE_TIME(1e7 / av_q2d(stream->avg_frame_rate));
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = m_width;
  info.bmiHeader.biHeight = m_height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 12;
  info.bmiHeader.biCompression = kFourCcYV12;
  info.bmiHeader.biSizeImage = DWORD(m_sample.data.size());
  CMediaType type;
  type.majortype = MEDIATYPE_Video;
  type.subtype = MEDIASUBTYPE_YV12;
  type.bFixedSizeSamples = 1;
  type.lSampleSize = ULONG(m_sample.data.size());
  type.formattype = FORMAT_VideoInfo;
  type.cbFormat = sizeof info;
  type.pbFormat = reinterpret_cast<BYTE*>(&info);
  if (FAILED(m_renderer->ConnectInput(&type))) return VFW_E_CANNOT_CONNECT;

  if (!OpenAudio()) m_audioStream = -1;
  return S_OK;
}

bool dsFilterGraph::OpenAudio() {
  if (!g_audioEnabled.load()) return false;
  const AVCodec* codec = nullptr;
  m_audioStream = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, m_videoStream, &codec, 0);
  if (m_audioStream < 0 || !codec) return false;
  m_audio = avcodec_alloc_context3(codec);
  if (!m_audio || avcodec_parameters_to_context(m_audio, m_format->streams[m_audioStream]->codecpar) < 0 ||
      !OpenDecoder(m_audio, codec)) {
    avcodec_free_context(&m_audio);
    return false;
  }
  const int channels = m_audio->ch_layout.nb_channels >= 2 ? 2 : 1;
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  if (swr_alloc_set_opts2(&m_resample, &layout, AV_SAMPLE_FMT_S16, m_audio->sample_rate, &m_audio->ch_layout,
                          m_audio->sample_fmt, m_audio->sample_rate, 0, nullptr) < 0 ||
      swr_init(m_resample) < 0) {
    avcodec_free_context(&m_audio);
    return false;
  }
  // The device is opened on the streaming thread, which makes every sound call.
  return true;
}

double dsFilterGraph::PositionLocked() const {
  if (m_state != State_Running) return m_position;
  double p = Now() - m_origin;
  return m_duration > 0 && p > m_duration ? m_duration : p;
}

template <class Interrupted>
dsFilterGraph::WaitResult dsFilterGraph::WaitForFrameTime(std::unique_lock<std::mutex>& lock, double time,
                                                          Interrupted interrupted) {
  if (!m_paced) return interrupted() ? kInterrupted : kDue;
  for (;;) {
    // While sound plays its clock leads (not the stepped clock's, which
    // leads itself): the origin follows it, and the wait is cut short now and
    // then to look at it again and to keep it fed.
    double soundTime = 0;
    if (m_sound && m_sound->Clock(soundTime)) {
      if (!m_stepped) m_origin = Now() - Bounded(soundTime);
      if (!m_readEnd && !m_fillBlocked && m_sound->QueuedUntil() < soundTime + kSoundAhead) {
        m_fillUntil = std::max(soundTime, time) + 2 * kSoundAhead;
        return kFeedSound;
      }
    }
    const double due = m_origin + Bounded(time);
    const double until = m_sound && !m_stepped ? std::min(due, Now() + 0.01) : due;
    if (WaitUntil(lock, until, interrupted)) return kInterrupted;
    if (Now() >= m_origin + Bounded(time)) return kDue;
  }
}

template <class Interrupted>
bool dsFilterGraph::WaitUntil(std::unique_lock<std::mutex>& lock, double due, Interrupted interrupted) {
  if (!m_stepped) return m_wake.wait_until(lock, WallPoint(due), interrupted);
  // Only a look at the events moves the stepped clock on for this thread
  // (GetEvent wakes it), and that look waits while the thread is not idle.
  m_idleUntil = due;
  m_wake.notify_all();
  m_wake.wait(lock, [&] { return interrupted() || Now() >= due; });
  m_idleUntil = kBusy;
  return interrupted();
}

HRESULT dsFilterGraph::Run() {
  if (!m_format) return VFW_E_CANNOT_RENDER;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_state != State_Running) {
      m_origin = Now() - Bounded(m_position);
      m_state = State_Running;
    }
  }
  m_wake.notify_all();
  return S_OK;
}

void dsFilterGraph::Halt(FILTER_STATE state) {
  std::unique_lock<std::mutex> lock(m_lock);
  m_position = PositionLocked();
  m_state = state;
  m_wake.notify_all();
  os::WaitScope waiting(os::kWaitMovie);  // a frame being handed over finishes first
  m_wake.wait(lock, [this] { return !m_delivering; });
}

HRESULT dsFilterGraph::Pause() {
  if (!m_format) return VFW_E_CANNOT_RENDER;
  Halt(State_Paused);
  return S_OK;
}

HRESULT dsFilterGraph::Stop() {
  if (m_format) Halt(State_Stopped);
  return S_OK;
}

HRESULT dsFilterGraph::GetState(LONG timeoutMs, OAFilterState* state) {
  if (!state) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *state = m_state;
  return S_OK;
}

HRESULT dsFilterGraph::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) {
  if (!code || !param1 || !param2) return E_POINTER;
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_stepped) {
    // The clock may have stepped since the last look: what fell due is
    // handed over (and the end posted) before the caller sees the graph.
    m_wake.notify_all();
    os::WaitScope waiting(os::kWaitMovie);
    m_wake.wait(lock, [this] { return m_quit || m_state != State_Running || m_idleUntil > Now(); });
  }
  if (timeoutMs > 0)
    m_wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_events.empty(); });
  if (m_events.empty()) return E_ABORT;
  *code = m_events.front().code;
  *param1 = m_events.front().param1;
  *param2 = m_events.front().param2;
  m_events.pop_front();
  return S_OK;
}

HRESULT dsFilterGraph::get_Duration(REFTIME* seconds) {
  if (!seconds) return E_POINTER;
  if (!m_format) return VFW_E_CANNOT_RENDER;
  *seconds = m_duration;
  return S_OK;
}

HRESULT dsFilterGraph::get_CurrentPosition(REFTIME* seconds) {
  if (!seconds) return E_POINTER;
  if (!m_format) return VFW_E_CANNOT_RENDER;
  std::lock_guard<std::mutex> guard(m_lock);
  *seconds = PositionLocked();
  return S_OK;
}

HRESULT dsFilterGraph::put_CurrentPosition(REFTIME seconds) {
  if (!m_format) return VFW_E_CANNOT_RENDER;
  if (!(seconds >= 0)) return E_INVALIDARG;
  if (m_duration > 0 && seconds > m_duration) seconds = m_duration;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_seekPending = true;
    m_seekTarget = seconds;
    m_position = seconds;
    m_origin = Now() - Bounded(seconds);
  }
  m_wake.notify_all();
  return S_OK;
}

void dsFilterGraph::Seek(double seconds) {
  const double at = seconds + m_startTime;
  const int64_t target = at > 0 && at < kLongestMovie ? int64_t(at * AV_TIME_BASE) : 0;
  av_seek_frame(m_format, -1, target, AVSEEK_FLAG_BACKWARD);
  avcodec_flush_buffers(m_video);
  if (m_audio) avcodec_flush_buffers(m_audio);
  if (m_sound) m_sound->Flush(seconds);
  m_draining = m_readEnd = false;
  for (AVPacket*& packet : m_videoPackets) av_packet_free(&packet);
  m_videoPackets.clear();
}

bool dsFilterGraph::ReceiveFrame(double& time) {
  if (avcodec_receive_frame(m_video, m_frame) < 0) return false;
  const AVStream* stream = m_format->streams[m_videoStream];
  int64_t pts = m_frame->best_effort_timestamp;
  time = pts == AV_NOPTS_VALUE ? 0.0 : double(pts) * av_q2d(stream->time_base) - m_startTime;
  ConvertFrame();
  av_frame_unref(m_frame);
  return true;
}

bool dsFilterGraph::ReadPacket() {
  if (m_readEnd) return false;
  if (av_read_frame(m_format, m_packet) < 0) {
    m_readEnd = true;
    return false;
  }
  if (m_packet->stream_index == m_videoStream) {
    AVPacket* queued = av_packet_alloc();
    if (queued) {
      av_packet_move_ref(queued, m_packet);
      m_videoPackets.push_back(queued);
    }
  } else if (m_packet->stream_index == m_audioStream && m_sound) {
    DecodeAudio(m_packet);
  }
  av_packet_unref(m_packet);
  return true;
}

void dsFilterGraph::FillSound(double until) {
  while (m_sound && m_sound->QueuedUntil() < until && m_videoPackets.size() < kMaxQueuedPackets && ReadPacket()) {
  }
}

bool dsFilterGraph::NextFrame(double& time) {
  for (;;) {
    if (ReceiveFrame(time)) return true;
    if (m_draining) return false;
    if (!m_videoPackets.empty()) {
      AVPacket* packet = m_videoPackets.front();
      m_videoPackets.pop_front();
      avcodec_send_packet(m_video, packet);
      av_packet_free(&packet);
    } else if (!ReadPacket()) {
      avcodec_send_packet(m_video, nullptr);
      m_draining = true;
    }
  }
}

void dsFilterGraph::ConvertFrame() {
  m_scale = sws_getCachedContext(m_scale, m_frame->width, m_frame->height, AVPixelFormat(m_frame->format), m_width,
                                 m_height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!m_scale || av_frame_make_writable(m_yuv) < 0) return;
  sws_scale(m_scale, m_frame->data, m_frame->linesize, 0, m_frame->height, m_yuv->data, m_yuv->linesize);
  // YV12: the full Y plane, then V, then U, each chroma plane at half size.
  BYTE* out = m_sample.data.data();
  const int cw = m_width / 2, ch = m_height / 2;
  for (int y = 0; y < m_height; ++y, out += m_width)
    std::memcpy(out, m_yuv->data[0] + ptrdiff_t(y) * m_yuv->linesize[0], size_t(m_width));
  for (int plane : {2, 1})
    for (int y = 0; y < ch; ++y, out += cw)
      std::memcpy(out, m_yuv->data[plane] + ptrdiff_t(y) * m_yuv->linesize[plane], size_t(cw));
}

void dsFilterGraph::DecodeAudio(const AVPacket* packet) {
  if (avcodec_send_packet(m_audio, packet) < 0) return;
  while (avcodec_receive_frame(m_audio, m_frame) >= 0) {
    const int channels = m_resample ? (m_audio->ch_layout.nb_channels >= 2 ? 2 : 1) : 1;
    const int room = swr_get_out_samples(m_resample, m_frame->nb_samples);
    if (room > 0) {
      m_soundScratch.resize(size_t(room) * size_t(channels));
      uint8_t* dst = reinterpret_cast<uint8_t*>(m_soundScratch.data());
      int got = swr_convert(m_resample, &dst, room, const_cast<const uint8_t**>(m_frame->extended_data),
                            m_frame->nb_samples);
      if (got > 0) m_sound->Queue(m_soundScratch.data(), got);
    }
    av_frame_unref(m_frame);
  }
}

void dsFilterGraph::Stream() {
  if (m_audio) {
    const int channels = m_audio->ch_layout.nb_channels >= 2 ? 2 : 1;
    m_sound = dsAudioOut::Open(m_audio->sample_rate, channels);
  }
  bool haveFrame = false, atEnd = false;
  double frameTime = 0;
  std::unique_lock<std::mutex> lock(m_lock);
  const auto interrupted = [this] { return m_quit || m_seekPending || m_state != State_Running; };
  for (;;) {
    if (m_sound) m_sound->SetPlaying(m_state == State_Running);
    m_wake.wait(lock, [this] { return m_quit || m_seekPending || m_state == State_Running; });
    if (m_quit) break;
    if (m_sound) m_sound->SetPlaying(m_state == State_Running);
    if (m_seekPending) {
      const double target = m_seekTarget;
      m_seekPending = false;
      lock.unlock();
      Seek(target);
      lock.lock();
      haveFrame = atEnd = false;
      continue;
    }
    if (atEnd) {
      // EC_COMPLETE once the clock has run to the end; then wait for a seek.
      if (m_paced && WaitUntil(lock, m_origin + Bounded(m_duration), interrupted)) continue;
      m_events.push_back({EC_COMPLETE, S_OK, 0});
      m_idleUntil = HUGE_VAL;
      m_wake.notify_all();
      m_wake.wait(lock, [this] { return m_quit || m_seekPending; });
      m_idleUntil = kBusy;
      continue;
    }
    if (!haveFrame) {
      lock.unlock();
      const bool got = NextFrame(frameTime);
      lock.lock();
      if (!got) {
        atEnd = true;
        continue;
      }
      haveFrame = true;
      if (m_seekPending) continue;  // the frame is from before the seek; the seek drops it
    }
    const WaitResult waited = WaitForFrameTime(lock, frameTime, interrupted);
    if (waited == kFeedSound) {
      lock.unlock();
      FillSound(m_fillUntil);
      // Sound that cannot be read ahead (the pictures ran far ahead of it)
      // waits for the next picture rather than spinning here.
      m_fillBlocked = m_sound->QueuedUntil() < m_fillUntil;
      lock.lock();
      continue;
    }
    if (waited == kInterrupted) continue;
    m_delivering = true;
    lock.unlock();
    m_renderer->Receive(&m_sample);
    lock.lock();
    m_delivering = false;
    m_fillBlocked = false;
    haveFrame = false;
    m_wake.notify_all();
  }
  lock.unlock();
  delete m_sound;
  m_sound = nullptr;
}

}  // namespace

HRESULT dsCreateFilterGraph(IGraphBuilder** out) {
  if (!out) return E_POINTER;
  if (dsGraphFactory factory = g_factory.load()) return factory(out);
  // Failures come back as results; FFmpeg's own chatter about a bad file is not wanted.
  av_log_set_level(AV_LOG_FATAL);
  dsFilterGraph* graph = new dsFilterGraph;
  graph->AddRef();
  *out = graph;
  return S_OK;
}

void dsSetGraphFactory(dsGraphFactory factory) { g_factory.store(factory); }

void dsSetAudioEnabled(bool enabled) { g_audioEnabled.store(enabled); }

void dsSetPacing(bool paced) { g_paced.store(paced); }

void dsSetSteppedClock(bool stepped) {
  g_steppedSeconds.store(0.0);
  g_stepped.store(stepped);
}

void dsStepClock(double seconds) {
  if (seconds > 0) g_steppedSeconds.store(g_steppedSeconds.load() + seconds);
}
