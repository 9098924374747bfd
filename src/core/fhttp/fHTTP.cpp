// Requests configure their libcurl easy handle when they are made and are
// queued to the pump; a pump thread runs one transfer at a time on a multi
// handle of its own, waiting on the transfer's sockets. A request's state is
// written by the pump thread and read by the caller, atomically; the response
// size limit is enforced as the bytes arrive.
#include "core/fhttp/fHTTP.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "core/runtime/fMemory.h"
#include "core/runtime/fThread.h"
#include "platform/os/osSync.h"

namespace {
HttpSystem* g_httpSystem = nullptr;
}

// ---- pump -------------------------------------------------------------------

class HttpPump {
 public:
  static HttpPump* Acquire();
  void Release();
  void Enqueue(HttpRequest* request);
  bool Dequeue(HttpRequest* request);  // takes a still-queued request out

 private:
  friend void HttpPumpRun(fThread* thread);
  static constexpr int kThreads = 4;
  HttpPump() = default;
  bool Start();
  void Destroy();
  HttpRequest* Take();
  void SetDriving(int index, void* multi);

  int32_t m_refCount = 0;
  fThread m_threads[kThreads];
  char m_names[kThreads][24] = {};
  void* m_multi[kThreads] = {};  // the multi handle a thread is driving, for wake-ups
  fSpinLock m_multiLock;
  HttpRequest** m_ring = nullptr;  // queued requests from m_head, m_count of them
  uint32_t m_capacity = 0;
  uint32_t m_head = 0;
  uint32_t m_count = 0;
  fSpinLock m_queueLock;
  HANDLE m_semaphore = nullptr;
  uint8_t m_stop = 0;
};

namespace {
fCriticalSection& PumpLock() {
  static fCriticalSection* lock = new fCriticalSection;  // outlives every pump
  return *lock;
}
HttpPump* g_pump = nullptr;
}  // namespace

HttpPump* HttpPump::Acquire() {
  fScopedLock<fCriticalSection> hold(PumpLock());
  if (!g_pump) {
    void* block = MemAlloc(sizeof(HttpPump));
    if (!block) return nullptr;
    HttpPump* pump = new (block) HttpPump;
    if (!pump->Start()) {
      pump->Destroy();
      return nullptr;
    }
    g_pump = pump;
  }
  ++g_pump->m_refCount;
  return g_pump;
}

bool HttpPump::Start() {
  m_semaphore = os::CreateSemaphore(0, 1000);
  if (!m_semaphore) return false;
  for (int i = 0; i < kThreads; ++i) {
    std::snprintf(m_names[i], sizeof m_names[i], "fHTTP curl pump %d", i);
    if (!m_threads[i].Create(&HttpPumpRun, this, 0, 0)) return false;
    m_threads[i].SetIndex(i);
    m_threads[i].SetName(m_names[i]);
  }
  for (fThread& t : m_threads) t.Resume();
  return true;
}

void HttpPump::Release() {
  fScopedLock<fCriticalSection> hold(PumpLock());
  if (--m_refCount > 0) return;
  g_pump = nullptr;
  Destroy();
}

void HttpPump::Destroy() {
  __atomic_store_n(&m_stop, uint8_t(1), __ATOMIC_RELEASE);
  m_multiLock.Lock();
  for (void* multi : m_multi)
    if (multi) curl_multi_wakeup(static_cast<CURLM*>(multi));
  m_multiLock.Unlock();
  if (m_semaphore) os::ReleaseSemaphore(m_semaphore, kThreads, nullptr);
  for (fThread& t : m_threads) t.Destroy();
  if (m_semaphore) os::CloseHandle(m_semaphore);
  MemFree(m_ring);
  this->~HttpPump();
  MemFree(this);
}

void HttpPump::Enqueue(HttpRequest* request) {
  m_queueLock.Lock();
  if (m_count == m_capacity) {
    uint32_t grown = m_capacity + m_capacity / 2 > m_count + 1 ? m_capacity + m_capacity / 2 : m_count + 1;
    HttpRequest** ring = static_cast<HttpRequest**>(MemAlloc(grown * sizeof(HttpRequest*)));
    for (uint32_t i = 0; i < m_count; ++i) ring[i] = m_ring[(m_head + i) % m_capacity];
    MemFree(m_ring);
    m_ring = ring;
    m_capacity = grown;
    m_head = 0;
  }
  m_ring[(m_head + m_count) % m_capacity] = request;
  ++m_count;
  m_queueLock.Unlock();
  os::ReleaseSemaphore(m_semaphore, 1, nullptr);
}

HttpRequest* HttpPump::Take() {
  HttpRequest* request = nullptr;
  m_queueLock.Lock();
  if (m_count > 0) {
    request = m_ring[m_head];
    m_head = (m_head + 1) % m_capacity;
    --m_count;
    request->SetState(kHttpRunning);
  }
  m_queueLock.Unlock();
  return request;
}

bool HttpPump::Dequeue(HttpRequest* request) {
  bool found = false;
  m_queueLock.Lock();
  for (uint32_t i = 0; i < m_count && !found; ++i) {
    if (m_ring[(m_head + i) % m_capacity] != request) continue;
    for (uint32_t j = i; j + 1 < m_count; ++j)
      m_ring[(m_head + j) % m_capacity] = m_ring[(m_head + j + 1) % m_capacity];
    --m_count;
    found = true;
  }
  m_queueLock.Unlock();
  return found;
}

void HttpPump::SetDriving(int index, void* multi) {
  m_multiLock.Lock();
  m_multi[index] = multi;
  m_multiLock.Unlock();
}

void HttpPumpRun(fThread* thread) {
  HttpPump* self = static_cast<HttpPump*>(thread->GetArgument());
  int index = thread->GetIndex();
  while (!__atomic_load_n(&self->m_stop, __ATOMIC_ACQUIRE)) {
    if (HttpRequest* request = self->Take()) {
      CURLM* multi = curl_multi_init();
      CURL* easy = static_cast<CURL*>(request->m_easy);
      self->SetDriving(index, multi);
      curl_multi_add_handle(multi, easy);
      int running = 0;
      curl_multi_perform(multi, &running);
      while (running && !__atomic_load_n(&self->m_stop, __ATOMIC_ACQUIRE)) {
        long timeout = -1;
        curl_multi_timeout(multi, &timeout);
        int wait = timeout < 0 || timeout >= 2000 ? 1000 : int(timeout);
        // Waits on the transfer's sockets; a stopping pump wakes it at once.
        if (curl_multi_poll(multi, nullptr, 0, wait, nullptr) != CURLM_OK) break;
        curl_multi_perform(multi, &running);
      }
      int result = -1;
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = int(msg->data.result);
      curl_multi_remove_handle(multi, easy);
      self->SetDriving(index, nullptr);
      curl_multi_cleanup(multi);
      // A transfer that never finished must not leave its request waiting forever.
      HttpRequestFinish(request, result >= 0 ? result : int(CURLE_ABORTED_BY_CALLBACK));
    }
    os::WaitForSingleObject(self->m_semaphore, 0xFFFFFFFFu);
  }
}

bool HttpPumpExists() {
  fScopedLock<fCriticalSection> hold(PumpLock());
  return g_pump != nullptr;
}

// ---- request ----------------------------------------------------------------

// libcurl's offsets are the kit's 64-bit integers, so its callback type matches.
static_assert(sizeof(curl_off_t) == sizeof(int64_t), "libcurl offsets are 64-bit");

int HttpRequestProgress(void* request, int64_t, int64_t, int64_t, int64_t) {
  HttpRequest* r = static_cast<HttpRequest*>(request);
  if (r->m_responseBody.Count() > r->m_maxResponseSize) return 1;
  if (r->m_timeout > 0.0f && GetTimeSeconds() - r->m_startTime > double(r->m_timeout)) return 1;
  return r->IsCancelled() ? 1 : 0;
}

size_t HttpRequestWriteBody(char* data, size_t size, size_t count, void* request) {
  HttpRequest* r = static_cast<HttpRequest*>(request);
  size_t n = size * count;
  DynArray<uint8_t>& body = r->m_responseBody;
  if (uint64_t(body.Count()) + n > r->m_maxResponseSize) {
    r->m_tooLarge = 1;  // stop the transfer as soon as the limit is passed
    return 0;
  }
  uint32_t at = body.Count();
  if (n && !body.MakeRoom(at, uint32_t(n))) return 0;
  std::memcpy(body.Items() + at, data, n);
  body.SetCount(at + uint32_t(n));
  return n;
}

size_t HttpRequestHeaderLine(char* data, size_t size, size_t count, void* request) {
  HttpRequest* r = static_cast<HttpRequest*>(request);
  size_t n = size * count;
  const char* colon = static_cast<const char*>(std::memchr(data, ':', n));
  if (!colon) return n;  // the status line
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  const char* v = colon + 1;
  const char* end = data + n;
  while (v < end && space(*v)) ++v;
  while (end > v && space(end[-1])) --end;
  if (end == v) return n;
  fString name(data, uint32_t(colon - data));
  r->m_responseHeaders.Insert(name, fString(v, uint32_t(end - v)));
  return n;
}

size_t HttpRequestReadBody(char* buffer, size_t size, size_t count, void* request) {
  HttpRequest* r = static_cast<HttpRequest*>(request);
  size_t left = r->m_body.Count() - r->m_bodyCursor;
  size_t n = size * count < left ? size * count : left;
  std::memcpy(buffer, r->m_body.Items() + r->m_bodyCursor, n);
  r->m_bodyCursor += uint32_t(n);
  return n;
}

HttpRequest::HttpRequest(uint32_t id, int32_t method, const fString& url,
                         const HttpHeaderPair* headers, uint32_t headerCount, const uint8_t* body,
                         uint32_t bodySize, bool fireAndForget, uint32_t maxResponseSize, float timeout)
    : m_id(id),
      m_url(url),
      m_pump(nullptr),
      m_fireAndForget(fireAndForget),
      m_maxResponseSize(maxResponseSize),
      m_timeout(timeout),
      m_startTime(GetTimeSeconds()) {
  if (bodySize && m_body.MakeRoom(0, bodySize)) {
    std::memcpy(m_body.Items(), body, bodySize);
    m_body.SetCount(bodySize);
  }
  if (method < kHttpGet || method > kHttpDelete) {
    m_errorText.Printf("Command not implemented: %d", method);
    SetState(kHttpFailed);
    return;
  }
  CURL* easy = curl_easy_init();
  m_easy = easy;
  if (!easy) {
    m_errorText = "curl_easy_init failed";
    SetState(kHttpFailed);
    return;
  }
  curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy, CURLOPT_URL, m_url.CStr());
  curl_slist* list = nullptr;
  for (uint32_t i = 0; i < headerCount; ++i) {
    fString line = headers[i].name + ": " + headers[i].value;
    list = curl_slist_append(list, line.CStr());
  }
  m_headerList = list;
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &HttpRequestProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpRequestWriteBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpRequestHeaderLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // POST and DELETE carry the body copy as their fields.
  auto sendBody = [&] {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, long(m_body.Count()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, m_body.Count() ? reinterpret_cast<char*>(m_body.Items()) : "");
  };
  switch (method) {
    case kHttpGet: curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L); break;
    case kHttpPost:
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      sendBody();
      break;
    case kHttpPut:
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy, CURLOPT_READDATA, this);
      curl_easy_setopt(easy, CURLOPT_INFILESIZE, long(m_body.Count()));
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, &HttpRequestReadBody);
      break;
    case kHttpDelete:
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
      sendBody();
      break;
  }
  // Peers are verified against the system's certificate store (libcurl's default).
  m_pump = HttpPump::Acquire();
  if (!m_pump) {
    m_errorText = "HTTP pump could not start";
    SetState(kHttpFailed);
    return;
  }
  m_pump->Enqueue(this);
}

void HttpRequest::Cancel() {
  __atomic_store_n(&m_cancelled, uint8_t(1), __ATOMIC_RELEASE);
  if (m_pump && m_pump->Dequeue(this)) SetState(kHttpCancelled);
}

HttpRequest::~HttpRequest() {
  if (State() < kHttpSucceeded) {
    Cancel();
    // A running transfer aborts at its next progress call.
    while (State() < kHttpSucceeded) SleepSeconds(0.001f);
  }
  if (m_easy) curl_easy_cleanup(static_cast<CURL*>(m_easy));
  curl_slist_free_all(static_cast<curl_slist*>(m_headerList));
  if (m_pump) m_pump->Release();
}

void HttpRequestFinish(HttpRequest* r, int result) {
  if (result != CURLE_OK) {
    if (r->m_tooLarge) {
      r->m_errorText = "HTTP response too large - request cancelled";
      r->SetState(kHttpFailed);
      return;
    }
    fString text;
    text.Printf("send response code %d(%s)", result, curl_easy_strerror(CURLcode(result)));
    if (result == CURLE_ABORTED_BY_CALLBACK && r->IsCancelled()) {
      r->SetState(kHttpCancelled);
      return;
    }
    r->m_errorText = text;
    r->SetState(kHttpFailed);
    return;
  }
  if (r->m_responseBody.Count() > r->m_maxResponseSize) {
    r->m_errorText = "HTTP response too large - request cancelled";
    r->SetState(kHttpFailed);
    return;
  }
  long code = 0;
  curl_easy_getinfo(static_cast<CURL*>(r->m_easy), CURLINFO_RESPONSE_CODE, &code);
  r->m_responseCode = int32_t(code);
  if ((code >= 200 && code <= 299) || code == 304) {
    r->SetState(kHttpSucceeded);
    return;
  }
  r->m_errorText.Printf("Bad server response %ld", code);
  r->SetState(kHttpFailed);
}

void HttpRequest::GetHeaderValue(fString& out, const char* name) const {
  const fString* v = const_cast<HashMap<fString, fString>&>(m_responseHeaders).Find(fString(name));
  out = v ? *v : fString();
}

bool HttpRequest::FindHeader(fString& out, const char* name) const {
  GetHeaderValue(out, name);
  return !out.IsEmpty();
}

// ---- connection ---------------------------------------------------------------

HttpConnection::HttpConnection(const fString& host, int32_t port, bool secure, uint32_t maxResponseSize)
    : m_host(host), m_port(port), m_secure(secure), m_maxResponseSize(maxResponseSize) {}

HttpConnection::~HttpConnection() {
  for (;;) {
    uint32_t id = 0;
    {
      fScopedLock<fCriticalSection> hold(m_lock);
      m_requests.ForEach([&](uint32_t key, HttpRequest*) { id = id ? id : key; });
    }
    if (!id) break;
    CancelRequest(id);
  }
  for (int round = 0; round < 2000 && m_cancelled.Count(); ++round) {
    SleepSeconds(0.001f);
    CollectFinished();
  }
}

bool HttpConnection::SendRequest(uint32_t* idOut, int32_t method, const fString& path, const DynArray<uint8_t>* body,
                                 const HttpHeaderPair* headers, uint32_t headerCount, float timeout) {
  fScopedLock<fCriticalSection> hold(m_lock);
  fString text;
  text.Printf("http%s://%s:%d/", m_secure ? "s" : "", m_host.CStr(), m_port);
  text.Append(path);
  fString url = UrlEscapePath(text.CStr());
  uint32_t id = m_nextId++;
  void* block = MemAlloc(sizeof(HttpRequest));
  if (!block) return false;
  HttpRequest* request = new (block) HttpRequest(id, method, url, headers, headerCount,
                                                 body ? body->Items() : nullptr, body ? body->Count() : 0,
                                                 idOut == nullptr, m_maxResponseSize, timeout);
  m_requests.Insert(id, request);
  if (idOut) *idOut = id;
  CollectFinished();
  // A method the client does not speak is refused, never sent with a default one.
  return method >= kHttpGet && method <= kHttpDelete;
}

bool HttpConnection::SendRequestClearing(uint32_t* idOut, fString* callerString, int32_t method,
                                         const fString& path, const DynArray<uint8_t>* body,
                                         const HttpHeaderPair* headers, uint32_t headerCount, float timeout) {
  if (callerString) *callerString = fString();
  return SendRequest(idOut, method, path, body, headers, headerCount, timeout);
}

namespace {
void DeleteRequest(HttpRequest* r) {
  r->~HttpRequest();
  MemFree(r);
}
}  // namespace

void HttpConnection::CancelRequest(uint32_t id) {
  fScopedLock<fCriticalSection> hold(m_lock);
  HttpRequest** found = m_requests.Find(id);
  if (!found) return;
  HttpRequest* r = *found;
  m_requests.Erase(id);
  if (r->State() <= kHttpRunning) {
    r->Cancel();
    m_cancelled.PushBack(r);
  } else {
    DeleteRequest(r);
  }
}

bool HttpConnection::TakeFinishedRequest(uint32_t id, HttpRequest** out) {
  fScopedLock<fCriticalSection> hold(m_lock);
  HttpRequest** found = m_requests.Find(id);
  if (!found || (*found)->State() <= kHttpRunning) return false;
  *out = *found;
  m_requests.Erase(id);
  return true;
}

void HttpConnection::CollectFinished() {
  fScopedLock<fCriticalSection> hold(m_lock);
  DynArray<uint32_t> done;
  m_requests.ForEach([&](uint32_t id, HttpRequest* r) {
    if (r->m_fireAndForget && r->State() > kHttpRunning) done.PushBack(id);
  });
  for (uint32_t id : done) {
    HttpRequest** r = m_requests.Find(id);
    DeleteRequest(*r);
    m_requests.Erase(id);
  }
  for (uint32_t i = 0; i < m_cancelled.Count();) {
    if (m_cancelled[i]->State() >= kHttpSucceeded) {
      DeleteRequest(m_cancelled[i]);
      m_cancelled[i] = m_cancelled[m_cancelled.Count() - 1];
      m_cancelled.SetCount(m_cancelled.Count() - 1);
    } else {
      ++i;
    }
  }
}

uint32_t HttpConnection::PendingCount() const {
  fScopedLock<fCriticalSection> hold(m_lock);
  return m_requests.Count() + m_cancelled.Count();
}

uint32_t HttpConnection::CancelledCount() const {
  fScopedLock<fCriticalSection> hold(m_lock);
  return m_cancelled.Count();
}

int32_t HttpConnection::RequestState(uint32_t id) const {
  fScopedLock<fCriticalSection> hold(m_lock);
  HttpRequest* const* found = m_requests.Find(id);
  return found ? (*found)->State() : -1;
}

int32_t HttpConnection::CancelledState(uint32_t index) const {
  fScopedLock<fCriticalSection> hold(m_lock);
  return index < m_cancelled.Count() ? m_cancelled[index]->State() : -1;
}

// ---- system -------------------------------------------------------------------

HttpSystem* HttpSystemCreate() {
  void* block = MemAlloc(sizeof(HttpSystem));
  if (!block) return nullptr;
  curl_global_init(CURL_GLOBAL_ALL);
  g_httpSystem = new (block) HttpSystem;
  return g_httpSystem;
}

void HttpSystemDestroy() {
  if (!g_httpSystem) return;
  g_httpSystem->~HttpSystem();
  MemFree(g_httpSystem);
  g_httpSystem = nullptr;
}

HttpSystem* GetHttpSystem() { return g_httpSystem; }

HttpSystem::~HttpSystem() { curl_global_cleanup(); }

HttpConnection* HttpSystem::CreateConnection(const fString& host, int32_t port, bool secure,
                                             uint32_t maxResponseSize) {
  void* block = MemAlloc(sizeof(HttpConnection));
  return block ? new (block) HttpConnection(host, port, secure, maxResponseSize) : nullptr;
}

fString UrlEscapePath(const char* text) {
  static const char kKept[] = ":/?#[]@!$&'()*+,;=-._~";
  fString out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    unsigned char c = *p;
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                (c < 0x80 && std::strchr(kKept, c) != nullptr);
    if (keep) {
      out.AppendChar(char(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02x", c);
      out.AppendCString(hex);
    }
  }
  return out;
}

StartupRequestSettings& GetStartupRequestSettings() {
  static StartupRequestSettings* settings = new StartupRequestSettings;
  return *settings;
}

bool SendStartupRequest(HttpSystem* system, const char* uuid, int32_t gameId, HttpConnection** connectionOut) {
  *connectionOut = nullptr;
  const StartupRequestSettings& settings = GetStartupRequestSettings();
  if (!system || settings.host.IsEmpty()) return false;
  HttpConnection* connection = system->CreateConnection(settings.host, settings.port, false, 1048576);
  if (!connection) return false;
  *connectionOut = connection;
  fString path;
  path.Printf("2.0/touch?uuid=%s&gameId=%d", uuid, gameId);
  return connection->SendRequest(nullptr, kHttpPost, path, nullptr, nullptr, 0, 60.0f);
}
