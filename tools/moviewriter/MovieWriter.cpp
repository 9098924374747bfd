// Test movies through libavformat and libavcodec: colour bars encoded at a
// fine quantiser so decoded frames stay close to the bars.
#include "tools/moviewriter/MovieWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

const TestBar kTestBars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                              {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};

namespace {

struct Writer {
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* sound = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* soundStream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;

  ~Writer() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&video);
    avcodec_free_context(&sound);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  // Sends one frame (or null to drain) and writes the packets that come out.
  bool Encode(AVCodecContext* codec, AVStream* stream, AVFrame* input) {
    if (avcodec_send_frame(codec, input) < 0) return false;
    for (;;) {
      int err = avcodec_receive_packet(codec, packet);
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
      if (err < 0) return false;
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (av_interleaved_write_frame(format, packet) < 0) return false;
    }
  }
};

bool Fail(std::string& error, const char* what) {
  error = what;
  return false;
}

void FillBars(AVFrame* frame, int width, int height) {
  const int barWidth = (width / 8) & ~1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int bar = barWidth ? (x / barWidth < 8 ? x / barWidth : 7) : 0;
      frame->data[0][y * frame->linesize[0] + x] = kTestBars[bar].y;
      if ((x & 1) == 0 && (y & 1) == 0) {
        frame->data[1][(y / 2) * frame->linesize[1] + x / 2] = kTestBars[bar].u;
        frame->data[2][(y / 2) * frame->linesize[2] + x / 2] = kTestBars[bar].v;
      }
    }
}

// A picture into 4:2:0 planes, each chroma sample the mean of its 2 x 2 texels.
void FillPicture(AVFrame* frame, const std::vector<uint8_t>& rgba, int width, int height) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* t = &rgba[4 * (size_t(y) * width + x)];
      uint8_t Y, U, V;
      RgbToYuv(t[0], t[1], t[2], Y, U, V);
      frame->data[0][y * frame->linesize[0] + x] = Y;
    }
  for (int y = 0; y < (height + 1) / 2; ++y)
    for (int x = 0; x < (width + 1) / 2; ++x) {
      int sum[3] = {0, 0, 0}, n = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const int px = std::min(2 * x + dx, width - 1), py = std::min(2 * y + dy, height - 1);
          const uint8_t* t = &rgba[4 * (size_t(py) * width + px)];
          sum[0] += t[0], sum[1] += t[1], sum[2] += t[2], ++n;
        }
      uint8_t Y, U, V;
      RgbToYuv(uint8_t(sum[0] / n), uint8_t(sum[1] / n), uint8_t(sum[2] / n), Y, U, V);
      frame->data[1][y * frame->linesize[1] + x] = U;
      frame->data[2][y * frame->linesize[2] + x] = V;
    }
}

}  // namespace

void RgbToYuv(uint8_t r, uint8_t g, uint8_t b, uint8_t& y, uint8_t& u, uint8_t& v) {
  const double R = r, G = g, B = b;
  y = uint8_t(std::lround(16 + 0.256788 * R + 0.504129 * G + 0.097906 * B));
  u = uint8_t(std::lround(128 - 0.148223 * R - 0.290993 * G + 0.439216 * B));
  v = uint8_t(std::lround(128 + 0.439216 * R - 0.367788 * G - 0.071427 * B));
}

bool WriteTestMovie(const std::string& path, const TestMovie& movie, std::string& error) {
  for (const std::vector<uint8_t>& p : movie.pictures)
    if (p.size() != size_t(movie.width) * size_t(movie.height) * 4) return Fail(error, "a picture is not width x height");
  if (!movie.pictures.empty() && movie.frames < int(movie.pictures.size()))
    return Fail(error, "fewer frames than pictures");
  Writer w;
  if (avformat_alloc_output_context2(&w.format, nullptr, "asf", path.c_str()) < 0 || !w.format)
    return Fail(error, "no ASF muxer");
  w.packet = av_packet_alloc();
  w.frame = av_frame_alloc();
  if (!w.packet || !w.frame) return Fail(error, "out of memory");

  if (movie.video) {
    const AVCodec* codec = avcodec_find_encoder(movie.wmvVersion == 1 ? AV_CODEC_ID_WMV1 : AV_CODEC_ID_WMV2);
    if (!codec) return Fail(error, "no WMV encoder");
    w.video = avcodec_alloc_context3(codec);
    w.video->width = movie.width;
    w.video->height = movie.height;
    w.video->time_base = AVRational{1, movie.fps};
    w.video->framerate = AVRational{movie.fps, 1};
    w.video->pix_fmt = AV_PIX_FMT_YUV420P;
    w.video->gop_size = 2;
    w.video->flags |= AV_CODEC_FLAG_QSCALE;
    w.video->global_quality = FF_QP2LAMBDA * 2;
    if (w.format->oformat->flags & AVFMT_GLOBALHEADER) w.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(w.video, codec, nullptr) < 0) return Fail(error, "WMV encoder refused the size");
    w.videoStream = avformat_new_stream(w.format, nullptr);
    if (!w.videoStream) return Fail(error, "out of memory");
    w.videoStream->time_base = w.video->time_base;
    avcodec_parameters_from_context(w.videoStream->codecpar, w.video);
  }
  if (movie.sound) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
    if (!codec) return Fail(error, "no WMA encoder");
    w.sound = avcodec_alloc_context3(codec);
    w.sound->sample_fmt = AV_SAMPLE_FMT_FLTP;
    w.sound->sample_rate = 22050;
    w.sound->bit_rate = 64000;
    av_channel_layout_default(&w.sound->ch_layout, 1);
    w.sound->time_base = AVRational{1, 22050};
    if (w.format->oformat->flags & AVFMT_GLOBALHEADER) w.sound->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(w.sound, codec, nullptr) < 0) return Fail(error, "WMA encoder refused its settings");
    w.soundStream = avformat_new_stream(w.format, nullptr);
    if (!w.soundStream) return Fail(error, "out of memory");
    w.soundStream->time_base = w.sound->time_base;
    avcodec_parameters_from_context(w.soundStream->codecpar, w.sound);
  }
  if (avio_open(&w.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return Fail(error, "cannot create the file");
  if (avformat_write_header(w.format, nullptr) < 0) return Fail(error, "cannot write the header");

  if (w.video) {
    for (int i = 0; i < movie.frames; ++i) {
      av_frame_unref(w.frame);
      w.frame->format = AV_PIX_FMT_YUV420P;
      w.frame->width = movie.width;
      w.frame->height = movie.height;
      if (av_frame_get_buffer(w.frame, 0) < 0) return Fail(error, "out of memory");
      if (movie.pictures.empty())
        FillBars(w.frame, movie.width, movie.height);
      else
        FillPicture(w.frame, movie.pictures[size_t(i) * movie.pictures.size() / size_t(movie.frames)], movie.width,
                    movie.height);
      w.frame->pts = i;
      w.frame->quality = w.video->global_quality;
      if (!w.Encode(w.video, w.videoStream, w.frame)) return Fail(error, "video encoding failed");
    }
    if (!w.Encode(w.video, w.videoStream, nullptr)) return Fail(error, "video encoding failed");
  }
  if (w.sound) {
    const int total = 22050 * movie.frames / movie.fps;
    const int step = w.sound->frame_size > 0 ? w.sound->frame_size : 1024;
    for (int done = 0; done < total; done += step) {
      av_frame_unref(w.frame);
      w.frame->format = AV_SAMPLE_FMT_FLTP;
      w.frame->nb_samples = step;
      w.frame->sample_rate = 22050;
      av_channel_layout_default(&w.frame->ch_layout, 1);
      if (av_frame_get_buffer(w.frame, 0) < 0) return Fail(error, "out of memory");
      float* samples = reinterpret_cast<float*>(w.frame->data[0]);
      for (int i = 0; i < step; ++i) samples[i] = 0.25f * std::sin(float(done + i) * 440.0f * 6.2831853f / 22050.0f);
      w.frame->pts = done;
      if (!w.Encode(w.sound, w.soundStream, w.frame)) return Fail(error, "sound encoding failed");
    }
    if (!w.Encode(w.sound, w.soundStream, nullptr)) return Fail(error, "sound encoding failed");
  }
  if (av_write_trailer(w.format) < 0) return Fail(error, "cannot finish the file");
  return true;
}

bool DecodeTestMovieFrame(const std::string& path, int index, DecodedFrame& out) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
  bool found = false;
  const AVCodec* codec = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int stream = -1;
  if (avformat_find_stream_info(format, nullptr) >= 0)
    stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream >= 0 && codec && packet && frame) {
    decoder = avcodec_alloc_context3(codec);
    if (decoder && avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(decoder, codec, nullptr) >= 0) {
      int seen = 0;
      bool draining = false;
      while (!found) {
        if (avcodec_receive_frame(decoder, frame) >= 0) {
          if (seen++ == index && frame->format == AV_PIX_FMT_YUV420P) {
            out.width = frame->width;
            out.height = frame->height;
            const int cw = (frame->width + 1) / 2, ch = (frame->height + 1) / 2;
            out.y.resize(size_t(frame->width) * frame->height);
            out.u.resize(size_t(cw) * ch);
            out.v.resize(size_t(cw) * ch);
            for (int r = 0; r < frame->height; ++r)
              std::memcpy(&out.y[size_t(r) * frame->width], frame->data[0] + r * frame->linesize[0], frame->width);
            for (int r = 0; r < ch; ++r) {
              std::memcpy(&out.u[size_t(r) * cw], frame->data[1] + r * frame->linesize[1], cw);
              std::memcpy(&out.v[size_t(r) * cw], frame->data[2] + r * frame->linesize[2], cw);
            }
            found = true;
          }
          av_frame_unref(frame);
          continue;
        }
        if (draining) break;
        if (av_read_frame(format, packet) < 0) {
          avcodec_send_packet(decoder, nullptr);
          draining = true;
          continue;
        }
        if (packet->stream_index == stream) avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return found;
}
