// libFuzzer target of movie files: each input is applied as byte edits
// (16-bit position, value) to a valid two-frame movie from the movie writer,
// so mutations reach the headers, packets and pictures past the file magic;
// an input starting with 0xFF is also tried as a whole file. A file that
// renders is run unpaced to its end, every frame going to a renderer that
// checks it gets whole YV12 samples; or, for an input whose last byte is odd,
// through the game's movie player: the kit's texture renderer, the frame
// hand-over into the plane textures and their conversion, drawn on a small
// software device.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/f3dx/f3dxContext.h"
#include "core/fMovie2/fMovie2Player.h"
#include "platform/dshow/dshow.h"
#include "tools/fuzzsupport/FuzzDraw.h"
#include "tools/moviewriter/MovieWriter.h"

namespace {

class CheckingRenderer final : public CBaseVideoRenderer {
 public:
  CheckingRenderer() : CBaseVideoRenderer(GUID{}, u"fuzz", nullptr, nullptr) {}
  HRESULT CheckMediaType(const CMediaType* type) override {
    return *type->Subtype() == MEDIASUBTYPE_YV12 ? S_OK : E_FAIL;
  }
  HRESULT SetMediaType(const CMediaType* type) override {
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->Format());
    m_bytes = size_t(info->bmiHeader.biWidth) * size_t(info->bmiHeader.biHeight) * 3 / 2;
    return S_OK;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || size_t(sample->GetActualDataLength()) != m_bytes) std::abort();
    volatile BYTE sum = 0;
    for (size_t i = 0; i < m_bytes; i += 61) sum = BYTE(sum + data[i]);  // every part readable
    return S_OK;
  }

 private:
  size_t m_bytes = 0;
};

std::string TempPath(const char* what) {
  return "/tmp/moviefuzz-" + std::to_string(getpid()) + "-" + what + ".wmv";
}

const std::vector<uint8_t>& Seed() {
  static const std::vector<uint8_t> seed = [] {
    TestMovie movie;
    movie.width = 32;
    movie.height = 16;
    movie.frames = 2;
    const std::string path = TempPath("seed");
    std::string error;
    if (!WriteTestMovie(path, movie, error)) std::abort();
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::remove(path.c_str());
    return bytes;
  }();
  return seed;
}

// As the game's splash plays a movie: opened, its textures made, played, and
// updated and drawn frame by frame until it ends.
void PlayThroughThePlayer(const std::string& path) {
  f3dDevice* device = FuzzDevice();
  static f3dxContext* effects = f3dxContext::Create(device, 65536);
  if (!effects) std::abort();
  fMovie2Player* player = CreateMoviePlayer(fString(path.c_str()), device, nullptr, effects);
  if (!player) std::abort();
  if (player->Open() && player->CreateResources() && player->Play()) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (player->GetState() == kMovie2Playing && std::chrono::steady_clock::now() < deadline) {
      player->Update();
      if (device->BeginScene()) {
        player->Draw();
        device->EndScene();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    player->Stop();
  }
  player->Close();
  delete player;
}

void Play(const std::vector<uint8_t>& bytes, bool throughThePlayer) {
  const std::string path = TempPath("input");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  if (throughThePlayer) {
    PlayThroughThePlayer(path);
    std::remove(path.c_str());
    return;
  }
  IGraphBuilder* graph = nullptr;
  if (FAILED(dsCreateFilterGraph(&graph))) std::abort();
  CheckingRenderer* renderer = new CheckingRenderer;
  renderer->AddRef();
  graph->AddFilter(renderer, u"fuzz");
  const std::u16string wide(path.begin(), path.end());
  if (SUCCEEDED(graph->RenderFile(wide.c_str(), nullptr))) {
    void* out = nullptr;
    graph->QueryInterface(IID_IMediaControl, &out);
    IMediaControl* control = static_cast<IMediaControl*>(out);
    graph->QueryInterface(IID_IMediaEvent, &out);
    IMediaEvent* events = static_cast<IMediaEvent*>(out);
    control->Run();
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (events->GetEvent(&code, &p1, &p2, 0) == E_ABORT && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    control->Stop();
    events->Release();
    control->Release();
  }
  graph->Release();
  renderer->Release();
  std::remove(path.c_str());
}

}  // namespace

// Every input starts a streaming thread: the device and its drawing threads
// are made before the first (see FuzzDevice.h).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzDevice();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dsSetPacing(false);
  dsSetAudioEnabled(false);
  std::vector<uint8_t> edited = Seed();
  for (size_t i = 0; i + 3 <= size; i += 3) edited[(data[i] | data[i + 1] << 8) % edited.size()] = data[i + 2];
  const bool throughThePlayer = size > 0 && (data[size - 1] & 1);
  Play(edited, throughThePlayer);
  if (size > 0 && data[0] == 0xFF) Play(std::vector<uint8_t>(data, data + size), throughThePlayer);
  return 0;
}
