// The recording wrapper behind d3d9SetRecordingDevices: the calls it logged
// and the software device it forwards to (which the other seams look through).
#pragma once
#include <vector>

#include "platform/d3d9/d3d9Test.h"

class d3d9Recorder : public IDirect3DDevice9 {
 public:
  explicit d3d9Recorder(IDirect3DDevice9* inner) : m_inner(inner) {}
  IDirect3DDevice9* Inner() const { return m_inner; }
  const std::vector<d3d9Call>& Calls() const { return m_calls; }
  void ClearCalls() { m_calls.clear(); }

 protected:
  ~d3d9Recorder() = default;
  IDirect3DDevice9* m_inner;
  std::vector<d3d9Call> m_calls;
};

bool d3d9RecordingDevicesOn();
// Takes over the device's reference; null (and the device released) when out of memory.
IDirect3DDevice9* d3d9WrapRecording(IDirect3DDevice9* device);
d3d9Recorder* d3d9AsRecorder(IDirect3DDevice9* device);
