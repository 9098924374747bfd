// Queries of the OpenGL device: events are fences, occlusion queries GL
// sample queries, timestamps GL timer queries; each answers S_FALSE until the
// driver has got there, as Direct3D's do. The types are the software device's.
#include <cstring>

#include "platform/d3d9gl/glDevice.h"
#include "platform/os/osWaitLedger.h"

glQuery::glQuery(glDevice* device, D3DQUERYTYPE type) : d3d9RefOf(device), m_type(type) {
  if (type == D3DQUERYTYPE_OCCLUSION || type == D3DQUERYTYPE_TIMESTAMP) glGenQueries(1, &m_query);
}

glQuery::~glQuery() {
  m_device->Context().MakeCurrent();
  if (m_running && m_type == D3DQUERYTYPE_OCCLUSION) glEndQuery(GL_SAMPLES_PASSED);
  if (m_query) glDeleteQueries(1, &m_query);
  if (m_fence) glDeleteSync(m_fence);
}

DWORD glQuery::GetDataSize() { return d3d9QueryDataSize(m_type); }

HRESULT glQuery::Issue(DWORD flags) {
  m_device->Context().MakeCurrent();
  const bool hasBegin = m_type == D3DQUERYTYPE_OCCLUSION || m_type == D3DQUERYTYPE_TIMESTAMPDISJOINT;
  if (flags == D3DISSUE_BEGIN) {
    if (!hasBegin) return D3DERR_INVALIDCALL;
    if (m_type == D3DQUERYTYPE_OCCLUSION) {
      if (m_running) glEndQuery(GL_SAMPLES_PASSED);  // a second BEGIN starts the count again
      glBeginQuery(GL_SAMPLES_PASSED, m_query);
    }
    m_running = true;
    m_issued = false;
    return D3D_OK;
  }
  if (flags != D3DISSUE_END) return D3DERR_INVALIDCALL;
  if (m_type == D3DQUERYTYPE_OCCLUSION) {
    if (!m_running) glBeginQuery(GL_SAMPLES_PASSED, m_query);  // an END alone counts nothing
    glEndQuery(GL_SAMPLES_PASSED);
  } else if (m_type == D3DQUERYTYPE_TIMESTAMP) {
    glQueryCounter(m_query, GL_TIMESTAMP);
  } else if (m_type == D3DQUERYTYPE_EVENT) {
    if (m_fence) glDeleteSync(m_fence);
    m_fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  }
  m_running = false;
  m_issued = true;
  return D3D_OK;
}

HRESULT glQuery::GetData(void* data, DWORD size, DWORD flags) {
  if (m_device->IsLost()) return D3DERR_DEVICELOST;
  if (m_running) return D3DERR_INVALIDCALL;  // begun and not ended
  m_device->Context().MakeCurrent();
  // A caller that polls until the answer comes waits here, call by call.
  os::WaitScope waiting(os::kWaitGraphics);
  if (flags & D3DGETDATA_FLUSH) glFlush();
  uint64_t value = 0;
  bool ready = true;
  switch (m_type) {
    case D3DQUERYTYPE_EVENT:
      if (m_fence) ready = glClientWaitSync(m_fence, 0, 0) != GL_TIMEOUT_EXPIRED;
      value = TRUE;
      break;
    case D3DQUERYTYPE_OCCLUSION:
    case D3DQUERYTYPE_TIMESTAMP:
      if (m_issued) {
        GLint available = 0;
        glGetQueryObjectiv(m_query, GL_QUERY_RESULT_AVAILABLE, &available);
        ready = available != 0;
        if (ready) {
          GLuint64 result = 0;
          glGetQueryObjectui64v(m_query, GL_QUERY_RESULT, &result);
          value = result;
        }
      }
      break;
    case D3DQUERYTYPE_TIMESTAMPDISJOINT: value = FALSE; break;
    case D3DQUERYTYPE_TIMESTAMPFREQ: value = 1000000000ull; break;  // GL timestamps are nanoseconds
    default: break;
  }
  if (!ready) return S_FALSE;
  return d3d9HandQueryResult(m_type, value, data, size);
}
