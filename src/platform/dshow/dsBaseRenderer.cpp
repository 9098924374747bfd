// The base video renderer: reference counting and the connection and sample
// hooks that the graph calls on its renderer filter.
#include <atomic>

#include "platform/dshow/dshow.h"

CBaseVideoRenderer::CBaseVideoRenderer(const GUID& classId, const char16_t* name, dsUnknown* outer, HRESULT* result)
    : m_classId(classId) {
  if (result) *result = S_OK;
}

CBaseVideoRenderer::~CBaseVideoRenderer() = default;

HRESULT CBaseVideoRenderer::QueryInterface(const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IBaseFilter) {
    *out = static_cast<IBaseFilter*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CBaseVideoRenderer::AddRef() { return ULONG(std::atomic_ref<int32_t>(m_refCount).fetch_add(1) + 1); }

ULONG CBaseVideoRenderer::Release() {
  int32_t left = std::atomic_ref<int32_t>(m_refCount).fetch_sub(1) - 1;
  if (left == 0) delete this;
  return ULONG(left);
}

HRESULT CBaseVideoRenderer::ConnectInput(const CMediaType* type) {
  HRESULT hr = CheckMediaType(type);
  if (FAILED(hr)) return hr;
  return SetMediaType(type);
}

HRESULT CBaseVideoRenderer::Receive(IMediaSample* sample) { return DoRenderSample(sample); }
