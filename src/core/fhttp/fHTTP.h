// The kit's HTTP client over libcurl. A connection (host, port, scheme) turns
// a path, method, body, headers and timeout into a request with a fresh id;
// the request is queued to a pump of four threads ("fHTTP curl pump 0" to 3)
// that exists only while requests exist, each thread driving one transfer at a
// time. The caller polls the connection for finished requests by id, or lets
// fire-and-forget requests be deleted when they finish.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/runtime/DynArray.h"
#include "core/runtime/HashMap.h"
#include "core/runtime/fLocks.h"
#include "core/runtime/fString.h"

class fThread;
class HttpConnection;
class HttpPump;
class HttpRequest;

// The body of each pump thread: one transfer at a time, taken from the queue.
void HttpPumpRun(fThread* thread);
// The end of a request's transfer (on its pump thread) and libcurl's callbacks
// during it; `request` is the HttpRequest.
void HttpRequestFinish(HttpRequest* request, int result);
int HttpRequestProgress(void* request, int64_t downTotal, int64_t downNow, int64_t upTotal, int64_t upNow);
size_t HttpRequestWriteBody(char* data, size_t size, size_t count, void* request);
size_t HttpRequestHeaderLine(char* data, size_t size, size_t count, void* request);
size_t HttpRequestReadBody(char* buffer, size_t size, size_t count, void* request);

enum HttpMethod : int32_t { kHttpGet = 1, kHttpPost = 2, kHttpPut = 3, kHttpDelete = 4 };

enum HttpState : int32_t {
  kHttpQueued = 0,
  kHttpRunning = 1,
  kHttpSucceeded = 2,
  kHttpFailed = 3,
  kHttpCancelled = 4,
};

struct HttpHeaderPair {
  fString name;
  fString value;
};

class HttpRequest {
 public:
  virtual ~HttpRequest();
  virtual bool IsSucceeded() const { return State() == kHttpSucceeded; }
  virtual int32_t GetResponseCode() const { return m_responseCode; }
  virtual void GetHeaderValue(fString& out, const char* name) const;
  virtual bool FindHeader(fString& out, const char* name) const;
  virtual const DynArray<uint8_t>& GetBody() const { return m_responseBody; }
  virtual fString GetUrl() const { return m_url; }

  int32_t State() const { return __atomic_load_n(&m_state, __ATOMIC_ACQUIRE); }
  uint32_t Id() const { return m_id; }
  const fString& ErrorText() const { return m_errorText; }

 private:
  friend class HttpConnection;
  friend class HttpPump;
  friend void HttpPumpRun(fThread* thread);
  friend void HttpRequestFinish(HttpRequest* request, int result);
  friend int HttpRequestProgress(void* request, int64_t, int64_t, int64_t, int64_t);
  friend size_t HttpRequestWriteBody(char* data, size_t size, size_t count, void* request);
  friend size_t HttpRequestHeaderLine(char* data, size_t size, size_t count, void* request);
  friend size_t HttpRequestReadBody(char* buffer, size_t size, size_t count, void* request);
  HttpRequest(uint32_t id, int32_t method, const fString& url,
              const HttpHeaderPair* headers, uint32_t headerCount, const uint8_t* body, uint32_t bodySize,
              bool fireAndForget, uint32_t maxResponseSize, float timeout);
  void SetState(int32_t state) { __atomic_store_n(&m_state, state, __ATOMIC_RELEASE); }
  bool IsCancelled() const { return __atomic_load_n(&m_cancelled, __ATOMIC_ACQUIRE) != 0; }
  // Marks the request cancelled; one still in the pump's queue leaves it and ends cancelled.
  void Cancel();

  uint32_t m_id;
  fString m_url;
  HttpPump* m_pump;
  DynArray<uint8_t> m_body;
  uint32_t m_bodyCursor = 0;
  uint8_t m_fireAndForget;
  uint32_t m_maxResponseSize;
  float m_timeout;
  void* m_easy = nullptr;
  void* m_headerList = nullptr;
  char m_errorBuffer[256] = {};
  int32_t m_state = kHttpQueued;
  uint8_t m_cancelled = 0;
  uint8_t m_tooLarge = 0;
  double m_startTime;
  int32_t m_responseCode = 0;
  DynArray<uint8_t> m_responseBody;
  HashMap<fString, fString> m_responseHeaders{17};
  fString m_errorText;
};

class HttpConnection {
 public:
  virtual ~HttpConnection();
  virtual fString GetHost() const { return m_host; }
  virtual int32_t GetPort() const { return m_port; }
  virtual bool IsSecure() const { return m_secure != 0; }
  // False (nothing queued, a failed request kept under the id) for a method other than 1 to 4.
  virtual bool SendRequest(uint32_t* idOut, int32_t method, const fString& path, const DynArray<uint8_t>* body,
                           const HttpHeaderPair* headers, uint32_t headerCount, float timeout);
  virtual bool SendRequestClearing(uint32_t* idOut, fString* callerString, int32_t method, const fString& path,
                                   const DynArray<uint8_t>* body, const HttpHeaderPair* headers,
                                   uint32_t headerCount, float timeout);
  virtual void CancelRequest(uint32_t id);
  // The finished request with that id goes to the caller, who deletes it.
  virtual bool TakeFinishedRequest(uint32_t id, HttpRequest** out);

  uint32_t PendingCount() const;    // requests the connection still holds
  uint32_t CancelledCount() const;  // cancelled while unfinished, not yet collected
  // For polling and tests: the state of the request with that id, and of the
  // index-th cancelled request not yet collected; -1 when there is none.
  int32_t RequestState(uint32_t id) const;
  int32_t CancelledState(uint32_t index) const;

 private:
  friend class HttpSystem;
  HttpConnection(const fString& host, int32_t port, bool secure, uint32_t maxResponseSize);
  void CollectFinished();

  fString m_host;
  int32_t m_port;
  uint8_t m_secure;
  uint32_t m_maxResponseSize;
  uint32_t m_nextId = 1;
  mutable fCriticalSection m_lock;  // recursive
  HashMap<uint32_t, HttpRequest*> m_requests{16};
  DynArray<HttpRequest*> m_cancelled;
};

class HttpSystem {
 public:
  virtual HttpConnection* CreateConnection(const fString& host, int32_t port, bool secure,
                                           uint32_t maxResponseSize);
  virtual bool IsAvailable() const { return true; }
  virtual ~HttpSystem();

 private:
  friend HttpSystem* HttpSystemCreate();
  HttpSystem() = default;
};

HttpSystem* HttpSystemCreate();
void HttpSystemDestroy();
HttpSystem* GetHttpSystem();

// RFC 3986 reserved and unreserved characters stay; every other byte becomes
// "%xx" in lower-case hexadecimal ("%" itself included).
fString UrlEscapePath(const char* text);

// The pump threads' names while the pump exists ("fHTTP curl pump 0".."3"); for tests.
bool HttpPumpExists();

// The start-up request to the web service. Its host and port are a setting,
// empty by default; with no host nothing is sent. The answer is never read.
struct StartupRequestSettings {
  fString host;
  int32_t port = 80;
};
StartupRequestSettings& GetStartupRequestSettings();
// Sends "2.0/touch?uuid=<uuid>&gameId=<gameId>" as a POST with an empty body and
// a 60-second timeout through a new connection kept in *connectionOut (the
// caller owns it). False when no host is set or the request could not be made.
bool SendStartupRequest(HttpSystem* system, const char* uuid, int32_t gameId, HttpConnection** connectionOut);
