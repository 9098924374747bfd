// Movie sound through OpenAL Soft: a streaming source with recycled buffers.
#include "platform/dshow/dsAudio.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <vector>

namespace {

typedef ALCboolean(ALC_APIENTRY* SetThreadContextFn)(ALCcontext*);

SetThreadContextFn ThreadContextCall(ALCdevice* device) {
  if (!alcIsExtensionPresent(device, "ALC_EXT_thread_local_context")) return nullptr;
  return reinterpret_cast<SetThreadContextFn>(alcGetProcAddress(device, "alcSetThreadContext"));
}

}  // namespace

dsAudioOut* dsAudioOut::Open(int rate, int channels) {
  if (rate <= 0 || channels < 1 || channels > 2) return nullptr;
  ALCdevice* device = alcOpenDevice(nullptr);
  if (!device) return nullptr;
  SetThreadContextFn setThread = ThreadContextCall(device);
  ALCcontext* context = setThread ? alcCreateContext(device, nullptr) : nullptr;
  if (!context || !setThread(context)) {
    if (context) alcDestroyContext(context);
    alcCloseDevice(device);
    return nullptr;
  }
  dsAudioOut* out = new dsAudioOut;
  out->m_device = device;
  out->m_context = context;
  out->m_rate = rate;
  out->m_channels = channels;
  alGenSources(1, &out->m_source);
  if (alGetError() != AL_NO_ERROR) {
    delete out;
    return nullptr;
  }
  return out;
}

dsAudioOut::~dsAudioOut() {
  ALCcontext* context = static_cast<ALCcontext*>(m_context);
  ALCdevice* device = static_cast<ALCdevice*>(m_device);
  if (m_source) {
    Flush();
    alDeleteSources(1, &m_source);
  }
  if (SetThreadContextFn setThread = ThreadContextCall(device)) setThread(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
}

void dsAudioOut::Queue(const int16_t* samples, int frames) {
  if (frames <= 0) return;
  ALint processed = 0;
  alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
  ALuint buffer = 0;
  if (processed > 0) {
    alSourceUnqueueBuffers(m_source, 1, &buffer);
  } else {
    alGenBuffers(1, &buffer);
  }
  alBufferData(buffer, m_channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, samples,
               ALsizei(frames * m_channels * 2), m_rate);
  alSourceQueueBuffers(m_source, 1, &buffer);
  ALint state = 0;
  alGetSourcei(m_source, AL_SOURCE_STATE, &state);
  // An underrun stops the source; it starts again with the new data.
  if (m_playing && state != AL_PLAYING) alSourcePlay(m_source);
}

void dsAudioOut::SetPlaying(bool playing) {
  if (playing == m_playing) return;
  m_playing = playing;
  if (playing) {
    alSourcePlay(m_source);
  } else {
    alSourcePause(m_source);
  }
}

void dsAudioOut::Flush() {
  alSourceStop(m_source);
  ALint queued = 0;
  alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
  std::vector<ALuint> buffers(size_t(queued > 0 ? queued : 0));
  if (!buffers.empty()) {
    alSourceUnqueueBuffers(m_source, queued, buffers.data());
    alDeleteBuffers(queued, buffers.data());
  }
  alSourceRewind(m_source);
  m_playing = false;
}
