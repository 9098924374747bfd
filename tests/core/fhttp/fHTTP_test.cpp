#include "core/fhttp/fHTTP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackListener.h"
#include "tests/support/PollUntil.h"

namespace {

// A small HTTP server on 127.0.0.1 whose answer depends on the request path;
// it records every request line it receives.
class LoopbackServer {
 public:
  LoopbackServer() {
    m_listen = ListenOnLoopback(16, &m_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    m_stop = true;
    shutdown(m_listen, SHUT_RDWR);
    close(m_listen);
    m_thread.join();
    for (std::thread& t : m_clients) t.join();
  }
  int Port() const { return m_port; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_requests;
  }
  // Whole requests: line, headers and body.
  std::vector<std::string> WholeRequests() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_whole;
  }

 private:
  void Serve() {
    while (!m_stop) {
      int c = accept(m_listen, nullptr, nullptr);
      if (c < 0) return;
      m_clients.emplace_back([this, c] { Answer(c); });
    }
  }
  void Answer(int c) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, size_t(n));
    }
    // The body, as long as Content-Length says.
    const size_t headerEnd = request.find("\r\n\r\n");
    const size_t lengthAt = request.find("Content-Length: ");
    if (headerEnd != std::string::npos && lengthAt != std::string::npos && lengthAt < headerEnd) {
      const size_t want = headerEnd + 4 + std::stoul(request.substr(lengthAt + 16));
      while (request.size() < want) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, size_t(n));
      }
    }
    std::string line = request.substr(0, request.find("\r\n"));
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_requests.push_back(line);
      m_whole.push_back(request);
    }
    std::string response;
    if (line.find("/silent") != std::string::npos) {
      while (!m_stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (line.find("/notmodified") != std::string::npos) {
      response = "HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\n\r\n";
    } else if (line.find("/missing") != std::string::npos) {
      response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    } else if (line.find("/large") != std::string::npos) {
      std::string body(400000, 'x');
      response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    } else {
      std::string body = "hello";
      response = "HTTP/1.1 200 OK\r\nX-Spaced:   padded value \t\r\nX-Empty:   \r\nContent-Length: 5\r\n\r\n" + body;
    }
    if (!response.empty()) send(c, response.data(), response.size(), MSG_NOSIGNAL);
    close(c);
  }

  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::vector<std::thread> m_clients;
  std::mutex m_mutex;
  std::vector<std::string> m_requests;
  std::vector<std::string> m_whole;
};

int PumpThreadCount() {
  int count = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d)) {
    std::string comm = std::string("/proc/self/task/") + e->d_name + "/comm";
    FILE* f = std::fopen(comm.c_str(), "r");
    if (!f) continue;
    char name[64] = {};
    if (std::fgets(name, sizeof name, f) && std::strncmp(name, "fHTTP curl pump", 15) == 0) ++count;
    std::fclose(f);
  }
  closedir(d);
  return count;
}

// A transfer timeout for requests that must succeed: far beyond what a busy
// machine takes to answer on the loopback.
constexpr float kSureTimeout = float(kPollBoundSeconds);

// Waits for the request to finish and takes it.
HttpRequest* Await(HttpConnection* c, uint32_t id) {
  HttpRequest* r = nullptr;
  const PollResult waited = PollUntil([&] { return c->TakeFinishedRequest(id, &r); });
  if (!waited.met) ADD_FAILURE() << "request " << id << " did not finish: " << waited;
  return r;
}

class Http : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(HttpSystemCreate(), nullptr);
    connection = GetHttpSystem()->CreateConnection(fString("127.0.0.1"), server.Port(), false, 100000);
  }
  void TearDown() override {
    delete connection;
    HttpSystemDestroy();
  }
  HttpRequest* Get(const char* path, float timeout = kSureTimeout) {
    uint32_t id = 0;
    EXPECT_TRUE(connection->SendRequest(&id, kHttpGet, fString(path), nullptr, nullptr, 0, timeout));
    return Await(connection, id);
  }
  LoopbackServer server;
  HttpConnection* connection = nullptr;
};

TEST_F(Http, AnswersByStatus) {
  struct Case {
    const char* path;
    int32_t state;
    int32_t code;
    const char* error;
  } cases[] = {
      {"ok", kHttpSucceeded, 200, ""},
      {"notmodified", kHttpSucceeded, 304, ""},
      {"missing", kHttpFailed, 404, "Bad server response 404"},
      {"large", kHttpFailed, 0, "HTTP response too large - request cancelled"},
  };
  for (const Case& c : cases) {
    HttpRequest* r = Get(c.path);
    ASSERT_NE(r, nullptr) << c.path;
    EXPECT_EQ(r->State(), c.state) << c.path;
    EXPECT_EQ(r->GetResponseCode(), c.code) << c.path;
    EXPECT_STREQ(r->ErrorText().CStr(), c.error) << c.path;
    if (c.code == 200) {
      const DynArray<uint8_t>& body = r->GetBody();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.Items()), body.Count()), "hello");
      fString v;
      EXPECT_TRUE(r->FindHeader(v, "X-Spaced"));
      EXPECT_STREQ(v.CStr(), "padded value");
      EXPECT_FALSE(r->FindHeader(v, "X-Empty"));
    }
    if (c.state == kHttpFailed && c.code == 0) {
      EXPECT_LE(r->GetBody().Count(), 100000u);  // stopped as the limit passed
    }
    delete r;
  }
}

TEST_F(Http, SilentServerTimesOut) {
  HttpRequest* r = Get("silent", 0.5f);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->State(), kHttpFailed);
  EXPECT_NE(std::string(r->ErrorText().CStr()).find("send response code 42"), std::string::npos);
  delete r;
}

TEST_F(Http, CancelRunningRequestEndsCancelled) {
  uint32_t id = 0;
  connection->SendRequest(&id, kHttpGet, fString("silent"), nullptr, nullptr, 0, 0.0f);
  // Running once the server has its request line.
  const PollResult sent = PollUntil([&] { return !server.Requests().empty(); });
  ASSERT_TRUE(sent.met) << "waiting for the server to see the request: " << sent;
  ASSERT_EQ(connection->RequestState(id), kHttpRunning);
  connection->CancelRequest(id);
  HttpRequest* r = nullptr;
  EXPECT_FALSE(connection->TakeFinishedRequest(id, &r));  // the id is forgotten
  EXPECT_EQ(connection->CancelledCount(), 1u);
  // The transfer aborts at its next progress call; the next send collects it.
  const PollResult collected = PollUntil(
      [&] {
        connection->SendRequest(nullptr, kHttpGet, fString("ok"), nullptr, nullptr, 0, 5.0f);
        return connection->CancelledCount() == 0;
      },
      kPollBoundSeconds, 10);
  EXPECT_EQ(connection->CancelledCount(), 0u) << "waiting for the cancelled transfer to end: " << collected;
}

// With all four pump threads held by silent transfers, a fifth request waits
// in the queue; cancelling it ends it at once (state 4) without a transfer.
TEST_F(Http, CancelQueuedRequestEndsCancelledWithoutATransfer) {
  uint32_t busy[4];
  for (uint32_t& id : busy) connection->SendRequest(&id, kHttpGet, fString("silent"), nullptr, nullptr, 0, 0.0f);
  const PollResult held = PollUntil([&] { return server.Requests().size() >= 4; });
  ASSERT_EQ(server.Requests().size(), 4u) << "waiting for the server to see four requests: " << held;
  uint32_t queued = 0;
  ASSERT_TRUE(connection->SendRequest(&queued, kHttpGet, fString("queued"), nullptr, nullptr, 0, 5.0f));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(connection->RequestState(queued), kHttpQueued);
  connection->CancelRequest(queued);
  EXPECT_EQ(connection->RequestState(queued), -1);  // the id is forgotten
  ASSERT_EQ(connection->CancelledCount(), 1u);
  EXPECT_EQ(connection->CancelledState(0), kHttpCancelled);  // at once, not at a progress call
  for (uint32_t id : busy) connection->CancelRequest(id);
  const PollResult collected = PollUntil(
      [&] {
        connection->SendRequest(nullptr, kHttpGet, fString("ok"), nullptr, nullptr, 0, 5.0f);  // collects
        return connection->CancelledCount() <= 1;
      },
      kPollBoundSeconds, 10);
  EXPECT_LE(connection->CancelledCount(), 1u) << "waiting for the cancelled transfers to end: " << collected;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const std::string& line : server.Requests()) EXPECT_EQ(line.find("/queued"), std::string::npos) << line;
}

// A finished request that is cancelled is deleted at once and its id forgotten.
TEST_F(Http, CancelFinishedRequestDeletesItAtOnce) {
  uint32_t id = 0;
  ASSERT_TRUE(connection->SendRequest(&id, kHttpGet, fString("ok"), nullptr, nullptr, 0, kSureTimeout));
  const PollResult done = PollUntil([&] { return connection->RequestState(id) >= kHttpSucceeded; });
  ASSERT_EQ(connection->RequestState(id), kHttpSucceeded) << "waiting for the request to finish: " << done;
  ASSERT_EQ(connection->PendingCount(), 1u);
  connection->CancelRequest(id);
  EXPECT_EQ(connection->PendingCount(), 0u);
  EXPECT_EQ(connection->CancelledCount(), 0u);
  EXPECT_EQ(connection->RequestState(id), -1);
  HttpRequest* r = nullptr;
  EXPECT_FALSE(connection->TakeFinishedRequest(id, &r));
}

TEST_F(Http, InvalidMethodIsRefusedAndNeverSent) {
  uint32_t id = 0;
  EXPECT_FALSE(connection->SendRequest(&id, 9, fString("ok"), nullptr, nullptr, 0, 5.0f));
  HttpRequest* r = nullptr;
  ASSERT_TRUE(connection->TakeFinishedRequest(id, &r));
  EXPECT_EQ(r->State(), kHttpFailed);
  EXPECT_STREQ(r->ErrorText().CStr(), "Command not implemented: 9");
  delete r;
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(Http, PostPutAndDeleteCarryTheirMethod) {
  DynArray<uint8_t> body;
  for (char ch : std::string("payload")) body.PushBack(uint8_t(ch));
  HttpHeaderPair header{fString("X-Test"), fString("1")};
  for (int32_t method : {kHttpPost, kHttpPut, kHttpDelete}) {
    uint32_t id = 0;
    connection->SendRequest(&id, method, fString("ok"), &body, &header, 1, kSureTimeout);
    HttpRequest* r = Await(connection, id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->State(), kHttpSucceeded);
    delete r;
  }
  std::vector<std::string> lines = server.Requests();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("POST /ok", 0), 0u);
  EXPECT_EQ(lines[1].rfind("PUT /ok", 0), 0u);
  EXPECT_EQ(lines[2].rfind("DELETE /ok", 0), 0u);
  // Each carries the caller's header line and its body after the headers.
  for (const std::string& whole : server.WholeRequests()) {
    EXPECT_NE(whole.find("\r\nX-Test: 1\r\n"), std::string::npos) << whole;
    const size_t headerEnd = whole.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    EXPECT_EQ(whole.substr(headerEnd + 4), "payload") << whole;
  }
}

// A request sent without asking for its id is the connection's to delete: it
// stays until the next send after it finished, which collects it.
TEST_F(Http, FireAndForgetRequestGoesAtTheNextSendAfterItFinished) {
  ASSERT_TRUE(connection->SendRequest(nullptr, kHttpGet, fString("ok"), nullptr, nullptr, 0, kSureTimeout));
  const uint32_t firstId = 1;  // ids count from 1 on a new connection
  const PollResult done = PollUntil([&] { return connection->RequestState(firstId) >= kHttpSucceeded; });
  ASSERT_EQ(connection->RequestState(firstId), kHttpSucceeded) << "waiting for the request to finish: " << done;
  EXPECT_EQ(connection->PendingCount(), 1u);  // finished, but nothing collected it yet
  uint32_t id = 0;
  ASSERT_TRUE(connection->SendRequest(&id, kHttpGet, fString("ok"), nullptr, nullptr, 0, kSureTimeout));
  EXPECT_EQ(id, firstId + 1);
  EXPECT_EQ(connection->RequestState(firstId), -1);
  EXPECT_EQ(connection->PendingCount(), 1u);
  delete Await(connection, id);
}

TEST_F(Http, PumpThreadsLiveOnlyWhileRequestsExist) {
  EXPECT_FALSE(HttpPumpExists());
  EXPECT_EQ(PumpThreadCount(), 0);
  uint32_t id = 0;
  connection->SendRequest(&id, kHttpGet, fString("ok"), nullptr, nullptr, 0, kSureTimeout);
  EXPECT_TRUE(HttpPumpExists());
  const PollResult named = PollUntil([] { return PumpThreadCount() >= 4; });
  EXPECT_EQ(PumpThreadCount(), 4) << "waiting for the pump threads to name themselves: " << named;
  delete Await(connection, id);
  EXPECT_FALSE(HttpPumpExists());
  // The joined threads' /proc entries may linger a moment (seen under an emulator).
  const PollResult gone = PollUntil([] { return PumpThreadCount() == 0; });
  EXPECT_EQ(PumpThreadCount(), 0) << "waiting for the joined pump threads to leave /proc: " << gone;
}

TEST(HttpEscaping, ReservedAndUnreservedStayEverythingElseIsEscaped) {
  EXPECT_STREQ(UrlEscapePath("http://h:80/a b").CStr(), "http://h:80/a%20b");
  EXPECT_STREQ(UrlEscapePath("a%20b").CStr(), "a%2520b");
  EXPECT_STREQ(UrlEscapePath("?x=1&y=[2]#f~_.-").CStr(), "?x=1&y=[2]#f~_.-");
  EXPECT_STREQ(UrlEscapePath("\xC3\xA9\"<>").CStr(), "%c3%a9%22%3c%3e");
}

TEST(HttpStartup, NothingIsSentWithoutAHostAndThePostArrivesWithOne) {
  LoopbackServer server;
  HttpSystem* system = HttpSystemCreate();
  HttpConnection* connection = nullptr;
  GetStartupRequestSettings() = StartupRequestSettings{};
  EXPECT_FALSE(SendStartupRequest(system, "uuid", 7, &connection));
  EXPECT_EQ(connection, nullptr);

  GetStartupRequestSettings().host = "127.0.0.1";
  GetStartupRequestSettings().port = server.Port();
  ASSERT_TRUE(SendStartupRequest(system, "0b5c6d1e-aaaa-4bbb-8ccc-123456789abc", 7, &connection));
  const PollResult arrived = PollUntil([&] { return !server.Requests().empty(); });
  ASSERT_EQ(server.Requests().size(), 1u) << "waiting for the startup request to arrive: " << arrived;
  EXPECT_EQ(server.Requests()[0],
            "POST /2.0/touch?uuid=0b5c6d1e-aaaa-4bbb-8ccc-123456789abc&gameId=7 HTTP/1.1");
  delete connection;
  GetStartupRequestSettings() = StartupRequestSettings{};
  HttpSystemDestroy();
}

}  // namespace
