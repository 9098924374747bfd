// Queries, answered at once: nothing runs behind the caller's back, so an
// ended query is complete. An occlusion query counts the samples the device
// reports between its BEGIN and END (AddOcclusionSamples); timestamps read the
// monotonic clock in nanoseconds.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/d3d9/d3d9Device.h"
#include "platform/d3d9/d3d9Direct3D.h"
#include "platform/d3d9/d3d9Workers.h"

namespace {

uint64_t NowNanoseconds() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

}  // namespace

bool d3d9QuerySupported(D3DQUERYTYPE type) {
  return type == D3DQUERYTYPE_EVENT || type == D3DQUERYTYPE_OCCLUSION || type == D3DQUERYTYPE_TIMESTAMP ||
         type == D3DQUERYTYPE_TIMESTAMPDISJOINT || type == D3DQUERYTYPE_TIMESTAMPFREQ;
}

d3d9Query::d3d9Query(d3d9Device* device, D3DQUERYTYPE type) : d3d9RefOf(device), m_type(type) {}

d3d9Query::~d3d9Query() {
  if (m_running) m_device->QueryEnded(this);
}


DWORD d3d9QueryDataSize(D3DQUERYTYPE type) {
  switch (type) {
    case D3DQUERYTYPE_TIMESTAMP:
    case D3DQUERYTYPE_TIMESTAMPFREQ: return 8;
    default: return 4;  // BOOL or DWORD
  }
}

HRESULT d3d9HandQueryResult(D3DQUERYTYPE type, uint64_t value, void* data, DWORD size) {
  if (!data) return size == 0 ? S_OK : D3DERR_INVALIDCALL;
  const DWORD bytes = d3d9QueryDataSize(type);
  if (size < bytes) return D3DERR_INVALIDCALL;
  if (bytes == 8) {
    std::memcpy(data, &value, 8);
  } else {
    const DWORD v32 = DWORD(value);
    std::memcpy(data, &v32, 4);
  }
  return S_OK;
}

DWORD d3d9Query::GetDataSize() { return d3d9QueryDataSize(m_type); }

HRESULT d3d9Query::Issue(DWORD flags) {
  const bool hasBegin = m_type == D3DQUERYTYPE_OCCLUSION || m_type == D3DQUERYTYPE_TIMESTAMPDISJOINT;
  if (flags == D3DISSUE_BEGIN) {
    if (!hasBegin) return D3DERR_INVALIDCALL;
    if (m_type == D3DQUERYTYPE_OCCLUSION) {
      m_samples = 0;
      if (!m_running) m_device->QueryStarted(this);
    }
    m_running = true;
    return D3D_OK;
  }
  if (flags != D3DISSUE_END) return D3DERR_INVALIDCALL;
  if (m_running && m_type == D3DQUERYTYPE_OCCLUSION) m_device->QueryEnded(this);
  if (!m_running && m_type == D3DQUERYTYPE_OCCLUSION) m_samples = 0;  // an END alone counts nothing
  m_running = false;
  m_pendingPolls = d3d9QueryLatency();
  if (m_type == D3DQUERYTYPE_TIMESTAMP) m_timestamp = NowNanoseconds();
  return D3D_OK;
}

HRESULT d3d9Query::GetData(void* data, DWORD size, DWORD) {
  d3d9FinishRounds();
  if (m_device->IsLost()) return D3DERR_DEVICELOST;
  if (m_running) return D3DERR_INVALIDCALL;  // begun and not ended
  if (m_pendingPolls) {
    --m_pendingPolls;
    return S_FALSE;
  }
  uint64_t value = 0;
  switch (m_type) {
    case D3DQUERYTYPE_EVENT: value = TRUE; break;
    case D3DQUERYTYPE_OCCLUSION: value = m_samples; break;
    case D3DQUERYTYPE_TIMESTAMP: value = m_timestamp; break;
    case D3DQUERYTYPE_TIMESTAMPDISJOINT: value = FALSE; break;
    case D3DQUERYTYPE_TIMESTAMPFREQ: value = 1000000000ull; break;
    default: break;
  }
  return d3d9HandQueryResult(m_type, value, data, size);
}

void d3d9Device::QueryStarted(d3d9Query* query) { m_runningQueries.push_back(query); }

void d3d9Device::QueryEnded(d3d9Query* query) {
  m_runningQueries.erase(std::remove(m_runningQueries.begin(), m_runningQueries.end(), query),
                         m_runningQueries.end());
}

void d3d9Device::AddOcclusionSamples(UINT samples) {
  for (d3d9Query* q : m_runningQueries) q->AddSamples(samples);
}
