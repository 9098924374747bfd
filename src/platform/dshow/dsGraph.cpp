// The filter graph: FFmpeg demuxes and decodes, swscale turns every picture
// into YV12 (Y, then V, then U), and a streaming thread hands each frame to
// the renderer filter when the running clock reaches its time stamp. The
// clock is the wall clock from Run, carried over Pause and Stop; a seek is
// done by the streaming thread itself, so only that thread touches FFmpeg
// after RenderFile. Stop returns once the thread has left the renderer.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <chrono>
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

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<dsGraphFactory> g_factory{nullptr};
std::atomic<bool> g_audioEnabled{true};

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
  bool ReceiveFrame(double& time);
  void ConvertFrame();
  void DecodeAudio(const AVPacket* packet);
  void Seek(double seconds);
  double PositionLocked() const;
  void Halt(std::unique_lock<std::mutex>& lock);

  std::atomic<int32_t> m_refCount{0};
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
  Clock::time_point m_origin;  // while running: the time of position 0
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
    m_thread.join();
  }
  delete m_sound;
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
  int err = avformat_open_input(&m_format, path.c_str(), nullptr, nullptr);
  if (err == AVERROR(ENOENT)) return HRESULT_FILE_NOT_FOUND;
  if (err < 0) return VFW_E_UNKNOWN_FILE_TYPE;
  if (avformat_find_stream_info(m_format, nullptr) < 0) return VFW_E_UNKNOWN_FILE_TYPE;
  const AVCodec* codec = nullptr;
  m_videoStream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (m_videoStream < 0 || !codec) return VFW_E_CANNOT_RENDER;
  AVStream* stream = m_format->streams[m_videoStream];
  m_video = avcodec_alloc_context3(codec);
  if (!m_video || avcodec_parameters_to_context(m_video, stream->codecpar) < 0 ||
      avcodec_open2(m_video, codec, nullptr) < 0)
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
      avcodec_open2(m_audio, codec, nullptr) < 0) {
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
  double p = std::chrono::duration<double>(Clock::now() - m_origin).count();
  return m_duration > 0 && p > m_duration ? m_duration : p;
}

HRESULT dsFilterGraph::Run() {
  if (!m_format) return VFW_E_CANNOT_RENDER;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_state != State_Running) {
      m_origin = Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_position));
      m_state = State_Running;
    }
  }
  m_wake.notify_all();
  return S_OK;
}

void dsFilterGraph::Halt(std::unique_lock<std::mutex>& lock) {
  m_position = PositionLocked();
  m_wake.notify_all();
  m_wake.wait(lock, [this] { return !m_delivering; });
}

HRESULT dsFilterGraph::Pause() {
  if (!m_format) return VFW_E_CANNOT_RENDER;
  std::unique_lock<std::mutex> lock(m_lock);
  m_position = PositionLocked();
  m_state = State_Paused;
  Halt(lock);
  return S_OK;
}

HRESULT dsFilterGraph::Stop() {
  if (!m_format) return S_OK;
  std::unique_lock<std::mutex> lock(m_lock);
  m_position = PositionLocked();
  m_state = State_Stopped;
  Halt(lock);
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
    m_origin = Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  m_wake.notify_all();
  return S_OK;
}

void dsFilterGraph::Seek(double seconds) {
  int64_t target = int64_t((seconds + m_startTime) * AV_TIME_BASE);
  av_seek_frame(m_format, -1, target, AVSEEK_FLAG_BACKWARD);
  avcodec_flush_buffers(m_video);
  if (m_audio) avcodec_flush_buffers(m_audio);
  if (m_sound) m_sound->Flush();
  m_draining = false;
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

bool dsFilterGraph::NextFrame(double& time) {
  for (;;) {
    if (ReceiveFrame(time)) return true;
    if (m_draining) return false;
    int err = av_read_frame(m_format, m_packet);
    if (err < 0) {
      avcodec_send_packet(m_video, nullptr);
      m_draining = true;
      continue;
    }
    if (m_packet->stream_index == m_videoStream) {
      avcodec_send_packet(m_video, m_packet);
    } else if (m_packet->stream_index == m_audioStream && m_sound) {
      DecodeAudio(m_packet);
    }
    av_packet_unref(m_packet);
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
  for (;;) {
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
      const auto end = m_origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_duration));
      if (m_wake.wait_until(lock, end, [this] { return m_quit || m_seekPending || m_state != State_Running; })) continue;
      m_events.push_back({EC_COMPLETE, S_OK, 0});
      m_wake.notify_all();
      m_wake.wait(lock, [this] { return m_quit || m_seekPending; });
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
    const auto due = m_origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frameTime));
    if (m_wake.wait_until(lock, due, [this] { return m_quit || m_seekPending || m_state != State_Running; })) continue;
    m_delivering = true;
    lock.unlock();
    m_renderer->Receive(&m_sample);
    lock.lock();
    m_delivering = false;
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
