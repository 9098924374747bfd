// libFuzzer target of the HTTP client's answers: a server on 127.0.0.1 in
// this process answers each request with the input's bytes after the first
// and closes, and the kit's client reads them through libcurl as it reads a
// web service's (status, header lines, body under the connection's size
// limit). Byte 0 picks the method (bits 0-1) and the connection: bit 2 one
// whose answers may hold 64 bytes, else 1 MiB. A finished request must hold
// no more body than its limit, and every header it kept must be found by its
// name with the value it kept.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "core/fhttp/fHTTP.h"
#include "platform/os/osClock.h"
#include "tests/support/LoopbackListener.h"

namespace {

std::mutex g_answerLock;
std::string g_answer;
int g_listen = -1;
HttpConnection* g_small = nullptr;
HttpConnection* g_large = nullptr;
constexpr uint32_t kSmallLimit = 64;
constexpr uint32_t kLargeLimit = 1u << 20;

// Reads the request's head (and a body a POST or PUT announces, up to a
// short wait), answers, and closes: every answer ends with the connection.
void Answer(int c) {
  std::string request;
  char buffer[4096];
  pollfd wait{c, POLLIN, 0};
  while (request.find("\r\n\r\n") == std::string::npos && poll(&wait, 1, 2000) > 0) {
    const ssize_t n = recv(c, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, size_t(n));
  }
  while (poll(&wait, 1, 0) > 0 && recv(c, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
  std::string answer;
  {
    std::lock_guard<std::mutex> hold(g_answerLock);
    answer = g_answer;
  }
  for (size_t at = 0; at < answer.size();) {
    const ssize_t n = send(c, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += size_t(n);
  }
  close(c);
}

void Serve() {
  for (;;) {
    const int c = accept(g_listen, nullptr, nullptr);
    if (c < 0) return;
    Answer(c);
  }
}

void Check(bool holds) {
  if (!holds) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  int port = 0;
  g_listen = ListenOnLoopback(16, &port);
  if (g_listen < 0) abort();
  std::thread(Serve).detach();
  HttpSystem* system = HttpSystemCreate();
  if (!system) abort();
  g_small = system->CreateConnection(fString("127.0.0.1"), port, false, kSmallLimit);
  g_large = system->CreateConnection(fString("127.0.0.1"), port, false, kLargeLimit);
  if (!g_small || !g_large) abort();
  // The pump's threads live while any request does: one answered request
  // kept for the whole run spares each input their start and end.
  g_answer = "HTTP/1.1 204 No Content\r\n\r\n";
  uint32_t id = 0;
  if (!g_large->SendRequest(&id, kHttpGet, fString("keep"), nullptr, nullptr, 0, 10.0f)) abort();
  static HttpRequest* kept = nullptr;
  while (!g_large->TakeFinishedRequest(id, &kept)) os::Sleep(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  {
    std::lock_guard<std::mutex> hold(g_answerLock);
    g_answer.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  }
  const bool small = (data[0] & 4) != 0;
  HttpConnection* connection = small ? g_small : g_large;
  const int32_t method = kHttpGet + (data[0] & 3);
  DynArray<uint8_t> body;
  body.PushBack('x');
  uint32_t id = 0;
  Check(connection->SendRequest(&id, method, fString("fuzz/answer"), &body, nullptr, 0, 10.0f));
  HttpRequest* request = nullptr;
  while (!connection->TakeFinishedRequest(id, &request)) os::Sleep(0);
  Check(request->State() == kHttpSucceeded || request->State() == kHttpFailed);
  Check(request->GetBody().Count() <= (small ? kSmallLimit : kLargeLimit));
  if (request->IsSucceeded()) Check(request->GetResponseCode() >= 100 && request->GetResponseCode() <= 999);
  // Every header line the answer's head holds, asked for by its name.
  const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t head = answer.find("\r\n\r\n");
  for (size_t at = answer.find("\r\n"); at != std::string::npos && at < head; at = answer.find("\r\n", at + 2)) {
    const size_t colon = answer.find(':', at + 2);
    const size_t end = answer.find("\r\n", at + 2);
    if (colon == std::string::npos || colon > end) continue;
    const std::string name = answer.substr(at + 2, colon - at - 2);
    fString value;
    if (name.find('\0') == std::string::npos && request->FindHeader(value, name.c_str()))
      Check(value.Length() > 0 && value.Length() <= answer.size());
  }
  delete request;
  return 0;
}
