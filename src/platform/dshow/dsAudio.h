// A movie's sound output: one OpenAL source fed with a queue of 16-bit
// buffers, on its own device and a context current only on the thread that
// uses it (every call comes from the graph's streaming thread), so the movie
// never disturbs the game's own audio context.
#pragma once
#include <cstdint>

class dsAudioOut {
 public:
  // Null when no audio device opens; the movie then plays silent.
  static dsAudioOut* Open(int rate, int channels);
  ~dsAudioOut();
  dsAudioOut(const dsAudioOut&) = delete;
  dsAudioOut& operator=(const dsAudioOut&) = delete;

  // Queues interleaved samples, reusing buffers the source has played.
  void Queue(const int16_t* samples, int frames);
  // Starts or pauses the source to follow the graph.
  void SetPlaying(bool playing);
  // Drops everything queued (a seek or a stop).
  void Flush();

 private:
  dsAudioOut() = default;
  void* m_device = nullptr;
  void* m_context = nullptr;
  uint32_t m_source = 0;
  int m_rate = 0;
  int m_channels = 0;
  bool m_playing = false;
};
