// A movie's sound output: one OpenAL source fed with a queue of 16-bit
// buffers, on its own device and a context current only on the thread that
// uses it (every call comes from the graph's streaming thread), so the movie
// never disturbs the game's own audio context. Its clock is the movie time
// of the sample the source is playing, which the graph paces pictures by.
#pragma once
#include <cstdint>
#include <deque>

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
  // Drops everything queued; the next sample queued plays at `position`
  // seconds of the movie.
  void Flush(double position);
  // The movie time of the sample playing now; false while the source is not
  // playing, when the sound cannot lead the pictures.
  bool Clock(double& seconds);
  // The movie time up to which sound is queued.
  double QueuedUntil() const;

 private:
  dsAudioOut() = default;
  void* m_device = nullptr;
  void* m_context = nullptr;
  uint32_t m_source = 0;
  int m_rate = 0;
  int m_channels = 0;
  bool m_playing = false;
  std::deque<int> m_bufferFrames;  // frames of each queued buffer, oldest first
  int64_t m_doneFrames = 0;        // frames of the buffers already taken off
  double m_base = 0;
};
