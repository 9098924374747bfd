// fMovie2DirectShowPlayer: the one movie player. Open builds the graph around
// the texture-renderer filter; Update takes the pending frame into the back
// texture set and swaps it to the front once it has its device objects; Draw
// converts the front set to RGBA into a render target with the YUVRGBA effect
// and copies that into the output texture. Only the filter's pending flag and
// staging buffer are shared with the streaming thread.
#include "core/fMovie2/fMovie2Player.h"

#include <cstring>
#include <new>

#include "core/device/f3dDevice.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/files/fPath.h"
#include "core/fMovie2/fMovie2TextureRenderer.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fWString.h"
#include "effects/YUVRGBA.fxb.h"

namespace {

constexpr uint16_t kOutputUsage = kF3dUsageRenderTarget2;
constexpr uint16_t kPlaneUsage = kF3dUsageDynamic;
constexpr uint32_t kPlaneFormat = 95;  // one byte a texel

void Report(const fString& name, const char* what, HRESULT code) {
  ReportMessage(kReportError, nullptr, TempFormat("movie \"%s\": %s (0x%08X)", name.CStr(), what, uint32_t(code)),
                "fMovie2", 0, __FILE__, __LINE__, __func__);
}

// Seconds from the graph as milliseconds; a value no movie has reads as 0.
int64_t Milliseconds(double seconds) {
  return seconds >= 0 && seconds < 1e12 ? int64_t(seconds * 1000.0) : 0;
}

// Graph interfaces, device objects and the effect alike: one reference dropped.
template <class T>
void ReleaseAndClear(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

class fMovie2DirectShowPlayer final : public fMovie2Player {
 public:
  fMovie2DirectShowPlayer(const fString& name, f3dDevice* device, fMovie2VolumeController* volume,
                          f3dxContext* effects)
      : m_name(name), m_device(device), m_volume(volume), m_effects(effects) {}
  ~fMovie2DirectShowPlayer() override;

  bool Open() override;
  bool CreateResources() override;
  f3dTexture* Draw() override;
  const fMovie2TextureSet* Update() override;
  int32_t Unused5(int32_t, int32_t) override { return 0; }
  int32_t Unused6(int32_t, int32_t, int32_t) override { return -1; }
  void SetVolume(float volume) override {
    if (m_volume) m_volume->SetVolume(volume);
  }
  float GetVolume() override { return m_volume ? m_volume->GetVolume() : 1.0f; }
  int64_t GetPosition() override;
  bool Close() override;
  bool Stop() override;
  bool Play() override;
  bool Pause() override;
  bool Resume() override { return Play(); }
  bool Rewind() override;
  uint32_t GetState() override { return m_state; }
  void Unused17() override {}
  void Unused18() override {}

 private:
  void ReleaseGraph();
  void ReleaseResources();
  bool MakeSet(fMovie2TextureSet& set);
  static void ReleaseSet(fMovie2TextureSet& set);
  void TakeFrame();

  fString m_name;
  int64_t m_durationMs = 0;
  int32_t m_width = 0;
  int32_t m_height = 0;
  f3dDevice* m_device;
  fMovie2VolumeController* m_volume;
  f3dxContext* m_effects;
  f3dTexture* m_output = nullptr;
  uint32_t m_state = kMovie2Closed;
  IGraphBuilder* m_graph = nullptr;
  IMediaControl* m_control = nullptr;
  IMediaEvent* m_event = nullptr;
  IMediaPosition* m_position = nullptr;
  IBasicAudio* m_audio = nullptr;
  TextureRendererFilter* m_filter = nullptr;
  fMovie2TextureSet m_front{};
  fMovie2TextureSet m_back{};
  f3dVertexDeclaration* m_declaration = nullptr;
  f3dSurface* m_target = nullptr;
  f3dxEffect* m_effect = nullptr;
};

fMovie2DirectShowPlayer::~fMovie2DirectShowPlayer() {
  delete m_volume;
  // The graph goes first: its streaming thread stops before the filter does.
  ReleaseGraph();
  ReleaseResources();
  ReleaseAndClear(m_filter);
}

void fMovie2DirectShowPlayer::ReleaseGraph() {
  if (m_control) m_control->Stop();
  ReleaseAndClear(m_audio);
  ReleaseAndClear(m_position);
  ReleaseAndClear(m_event);
  ReleaseAndClear(m_control);
  ReleaseAndClear(m_graph);
}

void fMovie2DirectShowPlayer::ReleaseSet(fMovie2TextureSet& set) {
  ReleaseAndClear(set.ySurface);
  ReleaseAndClear(set.uSurface);
  ReleaseAndClear(set.vSurface);
  ReleaseAndClear(set.y);
  ReleaseAndClear(set.u);
  ReleaseAndClear(set.v);
}

void fMovie2DirectShowPlayer::ReleaseResources() {
  ReleaseSet(m_front);
  ReleaseSet(m_back);
  ReleaseAndClear(m_output);
  ReleaseAndClear(m_target);
  ReleaseAndClear(m_declaration);
  ReleaseAndClear(m_effect);
}

bool fMovie2DirectShowPlayer::Open() {
  if (m_state != kMovie2Closed) return false;
  HRESULT hr = dsCreateFilterGraph(&m_graph);
  if (SUCCEEDED(hr)) {
    m_filter = new (std::nothrow) TextureRendererFilter(&hr);
    if (!m_filter) {
      hr = E_OUTOFMEMORY;
    } else {
      m_filter->AddRef();
      if (SUCCEEDED(hr)) hr = m_graph->AddFilter(m_filter, u"Tessaryn Texture Renderer");
    }
  }
  if (SUCCEEDED(hr)) {
    const fWString wide = m_name.IsEmpty() ? fWString() : MakeWidePathFromString(m_name);
    hr = m_graph->RenderFile(wide.CStr(), nullptr);
  }
  if (SUCCEEDED(hr)) hr = m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control));
  if (SUCCEEDED(hr)) hr = m_graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_event));
  if (SUCCEEDED(hr)) hr = m_graph->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&m_position));
  if (SUCCEEDED(hr)) hr = m_graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&m_audio));
  REFTIME duration = 0;
  if (SUCCEEDED(hr)) hr = m_position->get_Duration(&duration);
  if (FAILED(hr)) {
    // A movie that cannot be opened is the caller's to handle (the splash
    // goes on without it): no box stops the game, and the note names the
    // file as the machine has it.
    DebugOutput(TempFormat("[fMovie2] movie \"%s\": the movie graph could not be built (0x%08X)",
                           MakeHostPathFromString(m_name).CStr(), uint32_t(hr)));
    ReleaseGraph();
    ReleaseAndClear(m_filter);
    return false;
  }
  m_width = m_filter->Width();
  m_height = m_filter->Height();
  m_durationMs = Milliseconds(duration);
  m_state = kMovie2Opened;
  return true;
}

bool fMovie2DirectShowPlayer::MakeSet(fMovie2TextureSet& set) {
  set.y = m_device->CreateTexture(kPlaneFormat, uint32_t(m_width), uint32_t(m_height), 1, kPlaneUsage);
  set.u = m_device->CreateTexture(kPlaneFormat, uint32_t(m_width / 2), uint32_t(m_height / 2), 1, kPlaneUsage);
  set.v = m_device->CreateTexture(kPlaneFormat, uint32_t(m_width / 2), uint32_t(m_height / 2), 1, kPlaneUsage);
  if (!set.y || !set.u || !set.v) return false;
  set.ySurface = set.y->GetSurface(0, 0);
  set.uSurface = set.u->GetSurface(0, 0);
  set.vSurface = set.v->GetSurface(0, 0);
  return set.ySurface && set.uSurface && set.vSurface;
}

bool fMovie2DirectShowPlayer::CreateResources() {
  if (m_state != kMovie2Opened || m_width == 0 || m_height == 0) return false;
  if (m_declaration || m_output || m_front.y || m_back.y || m_target || m_effect) return false;
  const f3dVertexElement elements[2] = {{kF3dFormatR32G32f_In32, "position", 0},
                                        {kF3dFormatR32G32f_In32, "texcoord", 0}};
  m_declaration = m_device->GetVertexDeclaration(elements, 2, kF3dStreamPerVertex, -1);
  m_output = m_device->CreateTexture(kF3dFormatA8R8G8B8, uint32_t(m_width), uint32_t(m_height), 1, kOutputUsage);
  const bool sets = MakeSet(m_front) && MakeSet(m_back);
  m_target = m_device->CreateSurface(kF3dFormatA8R8G8B8, 0, uint32_t(m_width), uint32_t(m_height),
                                     kF3dUsageRenderTarget);
  if (m_declaration && m_output && sets && m_target)
    m_effect = EffectLoad(m_effects, kEffect_YUVRGBA, kEffect_YUVRGBASize, false, nullptr);
  if (!m_effect) {
    Report(m_name, "the textures, target or conversion effect could not be made", E_OUTOFMEMORY);
    ReleaseResources();
    return false;
  }
  m_state = kMovie2Ready;
  return true;
}

void fMovie2DirectShowPlayer::TakeFrame() {
  const uint32_t width = uint32_t(m_width), height = uint32_t(m_height);
  const f3dLockResult y = m_back.ySurface->Lock(nullptr, kF3dLockDiscard);
  const f3dLockResult u = m_back.uSurface->Lock(nullptr, kF3dLockDiscard);
  const f3dLockResult v = m_back.vSurface->Lock(nullptr, kF3dLockDiscard);
  if (y.data && u.data && v.data) {
    const uint8_t* src = m_filter->Staging();
    for (uint32_t r = 0; r < height; ++r, src += width)
      std::memcpy(static_cast<uint8_t*>(y.data) + size_t(r) * y.pitch, src, width);
    // YV12 keeps V before U.
    const uint32_t cw = width / 2, ch = height / 2;
    src = m_filter->Staging() + size_t(width) * height;
    for (uint32_t r = 0; r < ch; ++r, src += cw) std::memcpy(static_cast<uint8_t*>(v.data) + size_t(r) * v.pitch, src, cw);
    for (uint32_t r = 0; r < ch; ++r, src += cw) std::memcpy(static_cast<uint8_t*>(u.data) + size_t(r) * u.pitch, src, cw);
  }
  if (y.data) m_back.ySurface->Unlock();
  if (u.data) m_back.uSurface->Unlock();
  if (v.data) m_back.vSurface->Unlock();
  m_filter->FrameTaken();
}

const fMovie2TextureSet* fMovie2DirectShowPlayer::Update() {
  if (m_event) {
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    const HRESULT hr = m_event->GetEvent(&code, &param1, &param2, 0);
    if (SUCCEEDED(hr)) {
      if (code == EC_COMPLETE) m_state = SUCCEEDED(m_position->put_CurrentPosition(0.0)) ? kMovie2Ready : kMovie2Failed;
      m_event->FreeEventParams(code, param1, param2);
    } else if (hr != E_ABORT) {
      m_state = kMovie2Failed;
    }
  }
  if (!m_back.ySurface || !m_front.ySurface) return &m_front;
  if (m_filter && m_filter->FramePending()) TakeFrame();
  if (m_back.ySurface->HasDeviceObject()) {
    const fMovie2TextureSet taken = m_back;
    m_back = m_front;
    m_front = taken;
    // The older frame's textures give their memory back until next locked.
    if (m_back.ySurface->HasDeviceObject()) {
      m_back.y->ReleaseDeviceObject();
      m_back.u->ReleaseDeviceObject();
      m_back.v->ReleaseDeviceObject();
    }
  }
  return &m_front;
}

f3dTexture* fMovie2DirectShowPlayer::Draw() {
  const fMovie2TextureSet* front = Update();
  if (!front->ySurface || !front->ySurface->HasDeviceObject() || !m_effect || !m_target->CreateDeviceObject())
    return nullptr;
  // The caller's targets come back afterwards: the movie draws aside.
  f3dSurface* oldTarget = m_device->RenderTarget(0);
  f3dSurface* oldDepth = m_device->DepthSurface();
  if (oldTarget) oldTarget->AddRef();
  if (oldDepth) oldDepth->AddRef();
  m_device->SetRenderTarget(0, m_target);
  m_device->SetDepthStencilSurface(nullptr);
  m_device->Clear(63, 0, 1.0f, 0);

  const float w = float(m_target->Width()), h = float(m_target->Height());
  const float quad[16] = {-1 - 1 / w, 1 + 1 / h, 0, 0, 1 - 1 / w, 1 + 1 / h, 1, 0,
                          1 - 1 / w, -1 + 1 / h, 1, 1, -1 - 1 / w, -1 + 1 / h, 0, 1};
  if (void* vertices = m_device->LockDynamicVertices(0, m_declaration, 4)) {
    std::memcpy(vertices, quad, sizeof quad);
    m_device->UnlockDynamicVertices(0);
    m_effects->Begin();
    static const char* const kPlanes[3] = {"t_Y", "t_U", "t_V"};
    f3dTexture* const planes[3] = {front->y, front->u, front->v};
    for (int i = 0; i < 3; ++i)
      if (f3dxEffectParameter* p = EffectFindParameter(m_effect, nullptr, kPlanes[i], true))
        EffectSetParameterObject(m_effect, p, planes[i]);
    for (uint32_t t = 0; t < m_effect->Shared()->m_techniqueCount; ++t) {
      m_effects->SetCurrent(m_effect, t);
      if (EffectApplyPass(m_effect, 0)) m_device->DrawPrimitive(kF3dQuads, 1, 0);
    }
    m_effects->End();
  }
  m_device->CopyRenderTargetToTexture(0, nullptr, m_output, nullptr, 0, 0);
  m_device->SetRenderTarget(0, oldTarget);
  m_device->SetDepthStencilSurface(oldDepth);
  if (oldTarget) oldTarget->Release();
  if (oldDepth) oldDepth->Release();
  m_target->ReleaseDeviceObject();
  return m_output;
}

int64_t fMovie2DirectShowPlayer::GetPosition() {
  REFTIME seconds = 0;
  if (!m_position || FAILED(m_position->get_CurrentPosition(&seconds))) return -1;
  return Milliseconds(seconds);
}

bool fMovie2DirectShowPlayer::Close() {
  ReleaseGraph();
  ReleaseAndClear(m_filter);
  ReleaseResources();
  m_state = kMovie2Closed;
  return true;
}

bool fMovie2DirectShowPlayer::Stop() {
  if (m_state < kMovie2Ready || m_state > 5) return false;
  if (m_state == kMovie2Playing) Rewind();
  m_state = kMovie2Stopped;
  return true;
}

bool fMovie2DirectShowPlayer::Play() {
  const bool ran = m_control && SUCCEEDED(m_control->Run());
  m_state = ran ? kMovie2Playing : kMovie2Failed;
  return ran;
}

bool fMovie2DirectShowPlayer::Pause() {
  const bool paused = m_control && SUCCEEDED(m_control->Pause());
  m_state = paused ? kMovie2Paused : kMovie2Failed;
  return paused;
}

bool fMovie2DirectShowPlayer::Rewind() {
  if (!m_control) {
    m_state = kMovie2Failed;
    return false;
  }
  HRESULT hr;
  OAFilterState state = State_Running;
  do {
    hr = m_control->Stop();
    if (FAILED(m_control->GetState(0, &state))) break;
  } while (state != State_Stopped);
  if (FAILED(hr) || state != State_Stopped || FAILED(m_position->put_CurrentPosition(0.0))) {
    m_state = kMovie2Failed;
    return false;
  }
  m_state = kMovie2Ready;
  return true;
}

}  // namespace

fMovie2Player* CreateMoviePlayer(const fString& name, f3dDevice* device, fMovie2VolumeController* volume,
                                 f3dxContext* effects) {
  return new (std::nothrow) fMovie2DirectShowPlayer(name, device, volume, effects);
}
