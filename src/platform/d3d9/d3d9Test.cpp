// Test seams over the device's own objects: foreign implementations of the
// interfaces are refused rather than guessed at.
#include "platform/d3d9/d3d9Test.h"

#include <png.h>

#include <cstdio>
#include <map>
#include <utility>

#include "platform/d3d9/d3d9Device.h"
#include "platform/d3d9/d3d9Recording.h"
#include "platform/d3d9/d3d9Workers.h"

bool d3d9ReadSurfaceColours(IDirect3DSurface9* surface, std::vector<d3d9Colour>& colours, UINT& width,
                            UINT& height) {
  const d3d9Surface* s = surface ? d3d9AsSurface(surface) : nullptr;
  if (!s || s->IsDepth()) return false;
  width = s->Width();
  height = s->Height();
  colours.resize(size_t(width) * height);
  s->ReadRect(s->Bounds(), colours.data());
  return true;
}

bool d3d9ReadSurfaceRGBA(IDirect3DSurface9* surface, std::vector<uint8_t>& rgba, UINT& width, UINT& height) {
  std::vector<d3d9Colour> colours;
  if (!d3d9ReadSurfaceColours(surface, colours, width, height)) return false;
  rgba.resize(colours.size() * 4);
  for (size_t i = 0; i < colours.size(); ++i) {
    const D3DCOLOR argb = d3d9ColourToARGB(colours[i]);
    rgba[4 * i + 0] = uint8_t(argb >> 16);
    rgba[4 * i + 1] = uint8_t(argb >> 8);
    rgba[4 * i + 2] = uint8_t(argb);
    rgba[4 * i + 3] = uint8_t(argb >> 24);
  }
  return true;
}

bool d3d9ReadDepthStencil(IDirect3DSurface9* surface, UINT x, UINT y, float* depth, uint8_t* stencil) {
  d3d9FinishRounds();
  const d3d9Surface* s = surface ? d3d9AsSurface(surface) : nullptr;
  if (!s || !s->IsDepth() || x >= s->Width() || y >= s->Height()) return false;
  d3d9DecodeDepth(s->Format(), s->Bits() + size_t(y) * s->Pitch() + size_t(x) * s->Info().bytes, depth, stencil);
  return true;
}

bool d3d9WritePNG(const char* path, const uint8_t* rgba, UINT width, UINT height) {
  if (!path || !rgba || width == 0 || height == 0) return false;
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  if (info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (UINT y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(rgba + size_t(y) * width * 4));
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) std::remove(path);
  return ok;
}

bool d3d9ReadPNG(const char* path, std::vector<uint8_t>& rgba, UINT& width, UINT& height) {
  rgba.clear();
  width = height = 0;
  if (!path) return false;
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  // Images past 16384 on a side are no texture source; refusing them keeps
  // the buffer within reach of a 32-bit size.
  if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(size_t(image.width) * image.height * 4);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  rgba = std::move(pixels);
  width = image.width;
  height = image.height;
  return true;
}

bool d3d9WriteSurfacePNG(IDirect3DSurface9* surface, const char* path) {
  std::vector<uint8_t> rgba;
  UINT w = 0, h = 0;
  return d3d9ReadSurfaceRGBA(surface, rgba, w, h) && d3d9WritePNG(path, rgba.data(), w, h);
}

namespace {
d3d9Device* AsDevice(IDirect3DDevice9* device) {
  if (d3d9Recorder* recorder = d3d9AsRecorder(device)) device = recorder->Inner();
  return device ? dynamic_cast<d3d9Device*>(device) : nullptr;
}
}  // namespace

bool d3d9GetStats(IDirect3DDevice9* device, d3d9DeviceStats* stats) {
  d3d9Device* d = AsDevice(device);
  if (!d || !stats) return false;
  *stats = d->Stats();
  return true;
}

namespace {
d3d9FrameReader g_otherFrames = nullptr;
}  // namespace

void d3d9SetFrameReader(d3d9FrameReader reader) { g_otherFrames = reader; }

bool d3d9GetPresentedFrame(IDirect3DDevice9* device, std::vector<uint32_t>& pixels, UINT& width, UINT& height) {
  d3d9Device* d = AsDevice(device);
  if (!d && g_otherFrames) return g_otherFrames(device, pixels, width, height);
  const d3d9SwapChain* chain = d ? d->ImplicitSwapChain() : nullptr;
  if (!chain || chain->LastFrame().empty()) return false;
  pixels = chain->LastFrame();
  width = chain->LastFrameWidth();
  height = chain->LastFrameHeight();
  return true;
}

bool d3d9WritePresentedFramePNG(IDirect3DDevice9* device, const char* path) {
  std::vector<uint32_t> frame;
  UINT w = 0, h = 0;
  if (!d3d9GetPresentedFrame(device, frame, w, h)) return false;
  std::vector<uint8_t> rgba(frame.size() * 4);
  for (size_t i = 0; i < frame.size(); ++i) {
    rgba[4 * i + 0] = uint8_t(frame[i] >> 16);
    rgba[4 * i + 1] = uint8_t(frame[i] >> 8);
    rgba[4 * i + 2] = uint8_t(frame[i]);
    rgba[4 * i + 3] = 255;
  }
  return d3d9WritePNG(path, rgba.data(), w, h);
}

bool d3d9SetDeviceLost(IDirect3DDevice9* device, bool lost) {
  d3d9Device* d = AsDevice(device);
  if (!d) return false;
  d->SetLost(lost);
  return true;
}

namespace {
int g_createFailures = 0;
}

void d3d9FailDeviceCreations(int count) { g_createFailures = count; }

bool d3d9TakeCreateFailures() {
  if (g_createFailures <= 0) return false;
  --g_createFailures;
  return true;
}

namespace {
d3d9CapsEdit g_capsEdit = nullptr;
bool g_rasterise = true;

uint32_t& FormatCounter(D3DFORMAT format) {
  static std::map<uint32_t, uint32_t>* counts = new std::map<uint32_t, uint32_t>;  // outlives static teardown
  return (*counts)[uint32_t(format)];
}
}  // namespace

void d3d9SetCapsEdit(d3d9CapsEdit edit) { g_capsEdit = edit; }

void d3d9ReportShaderModel2(D3DCAPS9& caps) {
  caps.VertexShaderVersion = D3DVS_VERSION(2, 0);
  caps.PixelShaderVersion = D3DPS_VERSION(2, 0);
}

void d3d9EditCaps(D3DCAPS9& caps) {
  if (g_capsEdit) g_capsEdit(caps);
}

void d3d9CountFormatCheck(D3DFORMAT format) { ++FormatCounter(format); }

uint32_t d3d9FormatCheckCount(D3DFORMAT format) { return FormatCounter(format); }

void d3d9SetRasterisation(bool enabled) { g_rasterise = enabled; }

bool d3d9RasterisationOn() { return g_rasterise; }

bool d3d9GetLastLock(IDirect3DResource9* resource, UINT* offset, UINT* size, DWORD* flags) {
  const d3d9Buffer* buffer = resource ? dynamic_cast<const d3d9Buffer*>(resource) : nullptr;
  if (!buffer || buffer->LastLock().size == 0) return false;
  if (offset) *offset = buffer->LastLock().offset;
  if (size) *size = buffer->LastLock().size;
  if (flags) *flags = buffer->LastLock().flags;
  return true;
}

namespace {
uint32_t g_queryLatency = 0;
}

void d3d9SetQueryLatency(uint32_t polls) { g_queryLatency = polls; }

uint32_t d3d9QueryLatency() { return g_queryLatency; }
