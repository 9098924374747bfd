// Shared set-up of the movie player tests: a headless software device with
// an effect context, and a scripted graph that the player gets in place of
// the FFmpeg one, so tests choose the video header, inject samples from any
// thread and make control or event calls fail.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <vector>

#include "core/device/f3dDevice.h"
#include "core/f3dx/f3dxContext.h"
#include "core/fMovie2/fMovie2Player.h"
#include "core/fMovie2/fMovie2TextureRenderer.h"
#include "platform/dshow/dshow.h"
#include "tests/support/TempHome.h"

// A sample over bytes the test owns.
class TestSample final : public IMediaSample {
 public:
  explicit TestSample(std::vector<BYTE> bytes) : data(std::move(bytes)) {}
  HRESULT QueryInterface(const GUID&, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetPointer(BYTE** out) override {
    *out = data.data();
    return S_OK;
  }
  LONG GetActualDataLength() override { return LONG(data.size()); }
  std::vector<BYTE> data;
};

class FakeGraph final : public IGraphBuilder,
                        public IMediaControl,
                        public IMediaEvent,
                        public IMediaPosition,
                        public IBasicAudio {
 public:
  FakeGraph(int32_t width, int32_t height);
  ~FakeGraph();
  // The next graph dsCreateFilterGraph makes (one reference for the player).
  static void Install(FakeGraph* graph);
  static void Uninstall();

  HRESULT QueryInterface(const GUID& iid, void** out) override;
  ULONG AddRef() override { return ULONG(++refCount); }
  ULONG Release() override;
  HRESULT AddFilter(IBaseFilter* f, const char16_t*) override;
  HRESULT RenderFile(const char16_t*, const char16_t*) override;
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(LONG, OAFilterState* state) override;
  HRESULT GetEvent(LONG* code, LONG_PTR* p1, LONG_PTR* p2, LONG) override;
  HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override {
    ++freed;
    return S_OK;
  }
  HRESULT get_Duration(REFTIME* seconds) override {
    *seconds = 2.5;
    return S_OK;
  }
  HRESULT get_CurrentPosition(REFTIME* seconds) override {
    *seconds = position;
    return positionResult;
  }
  HRESULT put_CurrentPosition(REFTIME seconds) override {
    ++seeks;
    if (SUCCEEDED(seekResult)) position = seconds;
    return seekResult;
  }

  // The filter the player added, as the graph sees it.
  TextureRendererFilter* Filter() const { return static_cast<TextureRendererFilter*>(filter); }
  HRESULT Deliver(std::vector<BYTE> bytes) {
    TestSample sample(std::move(bytes));
    return filter->Receive(&sample);
  }

  VIDEOINFOHEADER info{};
  std::atomic<int32_t> refCount{1};
  IBaseFilter* filter = nullptr;
  HRESULT runResult = S_OK, pauseResult = S_OK, stopResult = S_OK, eventResult = S_OK;
  HRESULT seekResult = S_OK, positionResult = S_OK, audioResult = S_OK;
  OAFilterState state = State_Stopped;
  std::deque<LONG> events;
  REFTIME position = 0;
  int seeks = 0, stops = 0, freed = 0;
  bool* destroyed = nullptr;
};

class MovieTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A player over a scripted graph of the given video size (opened when asked).
  fMovie2Player* FakePlayer(int32_t width, int32_t height, bool open = true);
  // The bytes of a texture's top level, row by row without padding.
  static std::vector<uint8_t> ReadPlane(f3dSurface* surface);

  TempHome home;
  f3dSystem* system = nullptr;
  f3dDevice* device = nullptr;
  f3dxContext* effects = nullptr;
  fMovie2Player* player = nullptr;
  FakeGraph* graph = nullptr;  // the player holds it
};
