// Shared set-up of the movie player tests.
#include "tests/core/fMovie2/movie_fixture.h"

#include <cstring>

#include "platform/d3d9/d3d9Test.h"
#include "tests/support/TestDevice.h"

namespace {

FakeGraph* g_next = nullptr;

HRESULT MakeFake(IGraphBuilder** out) {
  if (!g_next) return E_FAIL;
  *out = g_next;
  g_next = nullptr;
  return S_OK;
}

}  // namespace

FakeGraph::FakeGraph(int32_t width, int32_t height) {
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biCompression = kFourCcYV12;
}

FakeGraph::~FakeGraph() {
  if (filter) filter->Release();
  if (destroyed) *destroyed = true;
}

void FakeGraph::Install(FakeGraph* graph) {
  g_next = graph;
  dsSetGraphFactory(MakeFake);
}

void FakeGraph::Uninstall() {
  dsSetGraphFactory(nullptr);
  if (g_next) g_next->Release();  // never handed out
  g_next = nullptr;
}

HRESULT FakeGraph::QueryInterface(const GUID& iid, void** out) {
  *out = nullptr;
  if (iid == IID_IMediaControl)
    *out = static_cast<IMediaControl*>(this);
  else if (iid == IID_IMediaEvent)
    *out = static_cast<IMediaEvent*>(this);
  else if (iid == IID_IMediaPosition)
    *out = static_cast<IMediaPosition*>(this);
  else if (iid == IID_IBasicAudio && SUCCEEDED(audioResult))
    *out = static_cast<IBasicAudio*>(this);
  if (!*out) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG FakeGraph::Release() {
  const int32_t left = --refCount;
  if (left == 0) delete this;
  return ULONG(left);
}

HRESULT FakeGraph::AddFilter(IBaseFilter* f, const char16_t*) {
  filter = f;
  f->AddRef();
  return S_OK;
}

CMediaType VideoInfoType(const GUID& major, const GUID& sub, const GUID& format, VIDEOINFOHEADER* info) {
  CMediaType type;
  type.majortype = major;
  type.subtype = sub;
  type.formattype = format;
  type.cbFormat = sizeof *info;
  type.pbFormat = reinterpret_cast<BYTE*>(info);
  return type;
}

HRESULT FakeGraph::RenderFile(const char16_t*, const char16_t*) {
  const CMediaType type = VideoInfoType(MEDIATYPE_Video, MEDIASUBTYPE_YV12, FORMAT_VideoInfo, &info);
  return filter->ConnectInput(&type);
}

HRESULT FakeGraph::Run() {
  if (SUCCEEDED(runResult)) state = State_Running;
  return runResult;
}

HRESULT FakeGraph::Pause() {
  if (SUCCEEDED(pauseResult)) state = State_Paused;
  return pauseResult;
}

HRESULT FakeGraph::Stop() {
  ++stops;
  if (SUCCEEDED(stopResult)) state = State_Stopped;
  return stopResult;
}

HRESULT FakeGraph::GetState(LONG, OAFilterState* out) {
  *out = state;
  return S_OK;
}

HRESULT FakeGraph::GetEvent(LONG* code, LONG_PTR* p1, LONG_PTR* p2, LONG) {
  if (FAILED(eventResult)) return eventResult;
  if (events.empty()) return E_ABORT;
  *code = events.front();
  *p1 = *p2 = 0;
  events.pop_front();
  return S_OK;
}

void MovieTest::SetUp() {
  d3d9SetRasterisation(true);
  dsSetAudioEnabled(false);
  system = f3dSystem::Create();
  ASSERT_NE(system, nullptr);
  f3dDeviceParams p = DeviceTestParams(64, 48);
  device = system->CreateDevice(0, nullptr, p, nullptr, false);
  ASSERT_NE(device, nullptr) << system->ErrorText().CStr();
  effects = f3dxContext::Create(device, 65536);
  ASSERT_NE(effects, nullptr);
}

void MovieTest::TearDown() {
  delete player;
  FakeGraph::Uninstall();
  dsSetAudioEnabled(true);
  if (effects) {
    EXPECT_EQ(effects->EffectCount(), 0u);
    effects->Release();
  }
  if (device) {
    EXPECT_EQ(device->Release(), 0);
  }
  if (system) {
    EXPECT_EQ(system->Release(), 0);
  }
}

fMovie2Player* MovieTest::FakePlayer(int32_t width, int32_t height, bool open) {
  graph = new FakeGraph(width, height);
  FakeGraph::Install(graph);
  player = CreateMoviePlayer(fString("fake.wmv"), device, nullptr, effects);
  if (open) {
    EXPECT_TRUE(player->Open());
  }
  return player;
}

std::vector<uint8_t> MovieTest::ReadPlane(f3dSurface* surface) {
  std::vector<uint8_t> bytes;
  const f3dLockResult lock = surface->Lock(nullptr, kF3dLockRead);
  if (!lock.data) return bytes;
  for (uint32_t r = 0; r < surface->Height(); ++r) {
    const uint8_t* row = static_cast<const uint8_t*>(lock.data) + size_t(r) * lock.pitch;
    bytes.insert(bytes.end(), row, row + surface->Width());
  }
  surface->Unlock();
  return bytes;
}
