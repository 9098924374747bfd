// Test seams over the OpenGL device's own objects.
#include "platform/d3d9gl/glTest.h"

#include "platform/d3d9gl/glContext.h"
#include "platform/d3d9gl/glDevice.h"

namespace {
glDevice* AsDevice(IDirect3DDevice9* device) { return device ? dynamic_cast<glDevice*>(device) : nullptr; }
}  // namespace

bool d3d9glGetPresentedFrame(IDirect3DDevice9* device, std::vector<uint32_t>& pixels, UINT& width, UINT& height) {
  glDevice* d = AsDevice(device);
  return d && d->ReadPresentedFrame(pixels, width, height);
}

bool d3d9glSetDeviceLost(IDirect3DDevice9* device, bool lost) {
  glDevice* d = AsDevice(device);
  if (d) d->SetLost(lost);
  return d != nullptr;
}

bool d3d9glGetStats(IDirect3DDevice9* device, d3d9DeviceStats* stats) {
  glDevice* d = AsDevice(device);
  if (!d || !stats) return false;
  *stats = d->Stats();
  return true;
}

bool d3d9glRenderer(IDirect3DDevice9* device, std::string* renderer) {
  glDevice* d = AsDevice(device);
  if (!d || !renderer) return false;
  *renderer = d->Context().Renderer();
  return true;
}

bool d3d9glPresentPacing(IDirect3DDevice9* device, int* swapInterval, bool* paced) {
  glDevice* d = AsDevice(device);
  if (!d || !swapInterval || !paced) return false;
  *swapInterval = d->SwapInterval();
  *paced = d->Paced();
  return true;
}
