#include "bridge/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "analysis/process_runner.h"
#include "bridge/http_response.h"
#include "bridge/request_handler.h"
#include "platform/process_stat.h"
#include "support/eventually.h"
#include "support/test_child.h"

namespace mevaro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kToken(64, 'a');
const std::string kWrongToken = std::string(63, 'a') + "b";

using testing::eventually;

int remainingMs(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

std::string request(std::string_view method, std::string_view path,
                    std::optional<std::string> token, std::string_view body,
                    std::optional<std::size_t> contentLength = std::nullopt) {
  std::string text = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n";
  if (token) text += "Authorization: Bearer " + *token + "\r\n";
  text += "Content-Length: " + std::to_string(contentLength.value_or(body.size())) + "\r\n\r\n";
  return text + std::string(body);
}

// A loopback client whose every wait is bounded.
class Client {
 public:
  struct Reply {
    std::string bytes;
    bool closed = false;  // the server closed (end of stream or reset) within the wait
  };

  // `receiveBuffer`: a fixed receive buffer of about that many bytes; 0: the system's own,
  // which grows as data comes.
  explicit Client(std::uint16_t port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (connected_) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  // Writes everything; false when the connection fails or the wait runs out.
  bool send(std::string_view bytes, std::chrono::milliseconds timeout = 5s) {
    const auto end = Clock::now() + timeout;
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN) return false;
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, remainingMs(end)) <= 0) return false;
    }
    return true;
  }

  // Reads until the server closes or `timeout` passes.
  Reply read(std::chrono::milliseconds timeout = 5s) {
    Reply reply;
    const auto end = Clock::now() + timeout;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        reply.bytes.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || errno != EAGAIN) {
        reply.closed = true;
        return reply;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, remainingMs(end)) <= 0) return reply;
    }
  }

  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  void reset() {
    const linger abortive{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Answers {"body":...,"path":...}; requests for "/slow" wait until released or stopped.
class FakeHandler {
 public:
  BridgeServer::Handler handler() {
    return [this](const BridgeHTTPRequest& request, const std::stop_token& stop) {
      std::unique_lock lock(mutex_);
      requests_.push_back(request);
      changed_.notify_all();
      if (request.path == "/slow") {
        changed_.wait_for(lock, stop, 10s, [&] { return released_; });
        if (stop.stop_requested()) ++stopsSeen_;
      }
      return response(request);
    };
  }

  static BridgeHTTPResponse response(const BridgeHTTPRequest& request) {
    return BridgeHTTPResponse::json(200, {{"path", request.path}, {"body", request.body}});
  }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<BridgeHTTPRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int stopsSeen() {
    std::lock_guard lock(mutex_);
    return stopsSeen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<BridgeHTTPRequest> requests_;
  bool released_ = false;
  int stopsSeen_ = 0;
};

// Processes whose parent is this one and that have not ended.
std::size_t liveChildren() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read without exceptions: a process may end while it is being read.
    std::string stat;
    std::getline(std::ifstream(entry.path() / "stat"), stat);
    const auto state = statField(stat, 3);
    const auto parent = statField(stat, 4);
    if (!state || !parent) continue;
    if (*parent == std::to_string(::getpid()) && *state != "Z") ++count;
  }
  return count;
}

// The request handler's own early answers for kToken.
BridgeServer::EarlyAnswer earlyAnswer() {
  return [rules = BridgeRequestHandler(kToken, nullptr, nullptr)](
             const BridgeHTTPRequest& request, BridgeRequestHandler::Arrival arrival, bool paused) {
    return rules.earlyAnswer(request, arrival, paused);
  };
}

class BridgeServerTest : public ::testing::Test {
 protected:
  void startServer(std::chrono::milliseconds authorizationTimeout = 5s,
                   std::chrono::milliseconds requestTimeout = 10s) {
    server_ = std::make_unique<BridgeServer>(fake_.handler(), earlyAnswer(), authorizationTimeout,
                                             requestTimeout, 0);
    auto port = server_->start();
    ASSERT_TRUE(port.has_value()) << port.error().message();
    port_ = *port;
  }

  std::unique_ptr<Client> connect() {
    auto client = std::make_unique<Client>(port_);
    EXPECT_TRUE(client->connected());
    return client;
  }

  static std::string answer(int status, std::string_view type, std::string_view message) {
    return BridgeRequestHandler::error(status, type, message).serialized();
  }

  FakeHandler fake_;  // outlives the server, which calls it
  std::unique_ptr<BridgeServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(BridgeServerTest, AnswersOneRequestAndCloses) {
  startServer();
  const std::string body = R"({"model":"claude"})";
  const std::string whole = request("POST", "/v1/chat/completions?x=1", kToken, body);
  static const struct {
    const char* name;
    std::vector<std::size_t> cuts;  // offsets at which the client pauses
  } kCases[] = {
      {"in one piece", {}},
      {"split inside the header section and the body", {5, 40, whole.size() - body.size() + 3}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto client = connect();
    std::size_t from = 0;
    for (std::size_t cut : c.cuts) {
      ASSERT_TRUE(client->send(std::string_view(whole).substr(from, cut - from)));
      std::this_thread::sleep_for(20ms);
      from = cut;
    }
    ASSERT_TRUE(client->send(std::string_view(whole).substr(from)));
    const auto reply = client->read();
    EXPECT_TRUE(reply.closed);
    const BridgeHTTPRequest expected{"POST", "/v1/chat/completions", {}, body};
    EXPECT_EQ(reply.bytes, FakeHandler::response(expected).serialized());
    const auto seen = fake_.requests().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, body);
    EXPECT_EQ(seen.bearerToken(), kToken);
  }
  EXPECT_TRUE(eventually([&] { return server_->requestsInFlight() == 0; }));
  EXPECT_TRUE(eventually([&] { return server_->connectionCount() == 0; }));
}

// The request's thread writes what the socket takes at once; the I/O thread writes the rest.
TEST_F(BridgeServerTest, AnAnswerLargerThanTheSocketTakesAtOnceArrivesWhole) {
  startServer();
  // More than the server's send buffer (4 MiB at most) and the client's small receive buffer
  // hold together.
  const std::string body(std::size_t{8} << 20, 'a');
  Client client(port_, 64 * 1024);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(request("POST", "/v1/chat/completions", kToken, body), 20s));
  const auto reply = client.read(20s);
  EXPECT_TRUE(reply.closed);
  const BridgeHTTPRequest expected{"POST", "/v1/chat/completions", {}, body};
  EXPECT_EQ(reply.bytes, FakeHandler::response(expected).serialized());
  EXPECT_TRUE(eventually([&] { return server_->requestsInFlight() == 0; }));
  EXPECT_TRUE(eventually([&] { return server_->connectionCount() == 0; }));
}

TEST_F(BridgeServerTest, JudgesTheTokenOnceTheHeaderSectionIsIn) {
  startServer();
  static const struct {
    const char* name;
    std::optional<std::string> authorization;
  } kCases[] = {
      {"wrong token", "Bearer " + kWrongToken},
      {"token one character short", "Bearer " + kToken.substr(1)},
      {"no Authorization field", std::nullopt},
      {"another scheme", "Basic " + kToken},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto client = connect();
    std::string head = "POST /v1/chat/completions HTTP/1.1\r\nContent-Length: 1000\r\n";
    if (c.authorization) head += "Authorization: " + *c.authorization + "\r\n";
    ASSERT_TRUE(client->send(head + "\r\n{\"mod"));
    const auto reply = client->read();
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, answer(401, "authentication_error", "Missing or invalid bridge token."));
  }
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(server_->requestsInFlight(), 0);

  // A valid token lets the body follow at its own pace.
  auto client = connect();
  ASSERT_TRUE(client->send(request("POST", "/x", kToken, "", 4)));
  EXPECT_FALSE(client->read(100ms).closed);
  ASSERT_TRUE(client->send("abcd"));
  EXPECT_EQ(client->read().bytes, FakeHandler::response({"POST", "/x", {}, "abcd"}).serialized());
}

TEST_F(BridgeServerTest, AnswersMalformedRequestsAtOnce) {
  startServer();
  static const struct {
    const char* name;
    std::string bytes;
    int status;
  } kCases[] = {
      {"body over 16 MiB", request("POST", "/x", kToken, "", 16'777'217), 413},
      {"header section over 64 KiB", "GET /x HTTP/1.1\r\nX: " + std::string(65'536, 'a'), 413},
      {"no request line", "GARBAGE\r\n\r\n", 400},
      {"header without colon", "GET /x HTTP/1.1\r\nNoColon\r\n\r\n", 400},
      {"bad Content-Length", "POST /x HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", 400},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto client = connect();
    ASSERT_TRUE(client->send(c.bytes));
    const auto reply = client->read();
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, answer(c.status, "invalid_request_error", "Malformed request."));
  }
  EXPECT_TRUE(fake_.requests().empty());
}

// A client refused while it uploads its body must still read the refusal: closing a socket
// with unread bytes resets the connection, which fails the client's upload and can destroy the
// answer before it is read.
TEST_F(BridgeServerTest, EarlyAnswerReachesAClientStillSendingItsBody) {
  startServer();
  const std::string body(4 << 20, 'x');
  static const struct {
    const char* name;
    std::optional<std::string> token;
    std::size_t contentLength;
    int status;
  } kCases[] = {
      {"wrong token", kWrongToken, 4 << 20, 401},
      {"body too large", kToken, 64 << 20, 413},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto client = connect();
    ASSERT_TRUE(
        client->send(request("POST", "/v1/chat/completions", c.token, "", c.contentLength)));
    // The whole body goes out before the client looks for an answer, as simple clients do; many
    // of them give up on a reset while sending instead of reading the answer.
    EXPECT_TRUE(client->send(body, 10s)) << "the connection was reset during the upload";
    const auto reply = client->read();
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status));
  }
}

TEST_F(BridgeServerTest, DeadlinesCloseSilentAndSlowClientsWithoutAnswer) {
  constexpr auto kAuthorization = 200ms;
  constexpr auto kRequest = 500ms;
  startServer(kAuthorization, kRequest);
  static const struct {
    const char* name;
    std::string sent;  // at once
    char trickle;      // then one byte every 20 ms (0: nothing)
    std::chrono::milliseconds deadline;
  } kCases[] = {
      {"silent", "", 0, kAuthorization},
      {"header section trickling", "GET /x HTTP/1.1\r\n", 'X', kAuthorization},
      {"body trickling after a valid header section", request("POST", "/x", kToken, "", 1'000'000),
       'x', kRequest},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto begin = Clock::now();
    auto client = connect();
    ASSERT_TRUE(client->send(c.sent));
    Client::Reply reply;
    for (int i = 0; i < 500 && !reply.closed; ++i) {
      if (c.trickle != 0) client->send(std::string(1, c.trickle));
      reply = client->read(20ms);
    }
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, "");
    EXPECT_GE(Clock::now() - begin, c.deadline);
  }
  EXPECT_TRUE(eventually([&] { return server_->connectionCount() == 0; }));
  EXPECT_EQ(server_->unauthorizedCount(), 0u);
}

TEST_F(BridgeServerTest, NewConnectionEvictsTheOldestOfEightUnjudged) {
  startServer();
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 8; ++i) {
    silent.push_back(connect());
    // One at a time, so "oldest" is well defined.
    ASSERT_TRUE(eventually([&] { return server_->unauthorizedCount() == silent.size(); }));
  }
  auto ninth = connect();
  const auto evicted = silent[0]->read();
  EXPECT_TRUE(evicted.closed);
  EXPECT_EQ(evicted.bytes, "");
  for (std::size_t i = 1; i < silent.size(); ++i) EXPECT_FALSE(silent[i]->read(0ms).closed);
  EXPECT_TRUE(eventually([&] { return server_->unauthorizedCount() == 8; }));
  EXPECT_EQ(server_->connectionCount(), 8u);
  // The newcomer is served normally.
  ASSERT_TRUE(ninth->send(request("GET", "/v1/models", kToken, "")));
  EXPECT_EQ(ninth->read().bytes, FakeHandler::response({"GET", "/v1/models", {}, ""}).serialized());
}

TEST_F(BridgeServerTest, SixteenJudgedConnectionsRefuseTheSeventeenth) {
  startServer();
  std::vector<std::unique_ptr<Client>> holding;
  for (int i = 0; i < 16; ++i) {
    holding.push_back(connect());
    ASSERT_TRUE(holding.back()->send(request("POST", "/x", kToken, "ab", 4)));
  }
  ASSERT_TRUE(eventually(
      [&] { return server_->connectionCount() == 16 && server_->unauthorizedCount() == 0; }));
  auto refused = connect();
  const auto reply = refused->read();
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes, "");
  for (auto& client : holding) EXPECT_FALSE(client->read(0ms).closed);
  EXPECT_EQ(server_->connectionCount(), 16u);

  // Answering one frees its slot.
  ASSERT_TRUE(holding[0]->send("cd"));
  EXPECT_TRUE(holding[0]->read().closed);
  ASSERT_TRUE(eventually([&] { return server_->connectionCount() == 15; }));
  auto admitted = connect();
  ASSERT_TRUE(admitted->send(request("GET", "/y", kToken, "")));
  EXPECT_EQ(admitted->read().bytes, FakeHandler::response({"GET", "/y", {}, ""}).serialized());
}

TEST_F(BridgeServerTest, PausedServerTurnsValidRequestsAwayWhileRunningOnesFinish) {
  startServer();
  // What an installation waits for: told once the last request has ended, not before.
  std::atomic<int> drained{0};
  std::atomic<int> inFlightWhenDrained{-1};
  server_->onRequestsDrained([&] {
    inFlightWhenDrained = server_->requestsInFlight();
    ++drained;
  });
  auto running = connect();
  ASSERT_TRUE(running->send(request("POST", "/slow", kToken, "")));
  ASSERT_TRUE(eventually([&] { return fake_.requests().size() == 1; }));
  EXPECT_EQ(server_->requestsInFlight(), 1);

  // Other requests are served while one runs.
  auto other = connect();
  ASSERT_TRUE(other->send(request("GET", "/fast", kToken, "")));
  EXPECT_EQ(other->read().bytes, FakeHandler::response({"GET", "/fast", {}, ""}).serialized());

  server_->setPaused(true);
  EXPECT_TRUE(server_->paused());
  auto turnedAway = connect();
  ASSERT_TRUE(turnedAway->send(request("POST", "/v1/chat/completions", kToken, "{}")));
  EXPECT_EQ(turnedAway->read().bytes,
            answer(503, "bridge_updating",
                   "Mevaro CLI Bridge is installing an update. Try again in a minute."));
  EXPECT_EQ(server_->requestsInFlight(), 1);
  EXPECT_EQ(fake_.requests().size(), 2u);
  EXPECT_EQ(drained, 0) << "the fast request ended while the slow one still ran";

  // Without a valid token the request goes on to the handler, which answers 401 itself.
  auto unauthorised = connect();
  ASSERT_TRUE(unauthorised->send(request("GET", "/none", kWrongToken, "")));
  EXPECT_TRUE(unauthorised->read().closed);
  EXPECT_EQ(fake_.requests().back().path, "/none");

  fake_.release();
  EXPECT_EQ(running->read().bytes, FakeHandler::response({"POST", "/slow", {}, ""}).serialized());
  EXPECT_TRUE(eventually([&] { return server_->requestsInFlight() == 0; }));
  EXPECT_TRUE(eventually([&] { return drained == 1; }));
  EXPECT_EQ(inFlightWhenDrained, 0);
  EXPECT_EQ(fake_.stopsSeen(), 0);
  server_->onRequestsDrained({});
}

TEST_F(BridgeServerTest, ClientLeavingStopsItsRunningRequest) {
  startServer();
  std::atomic<int> drained{0};
  server_->onRequestsDrained([&] { ++drained; });
  static const struct {
    const char* name;
    bool reset;
  } kCases[] = {
      {"end of stream", false},
      {"reset", true},
  };
  int stops = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = fake_.requests().size();
    auto client = connect();
    ASSERT_TRUE(client->send(request("POST", "/slow", kToken, "")));
    ASSERT_TRUE(eventually([&] { return fake_.requests().size() == before + 1; }));
    EXPECT_EQ(server_->requestsInFlight(), 1);
    if (c.reset) {
      client->reset();
    } else {
      client->shutdownWrite();
    }
    EXPECT_TRUE(eventually([&] { return fake_.stopsSeen() == stops + 1; }, 2s));
    ++stops;
    EXPECT_TRUE(eventually([&] { return server_->requestsInFlight() == 0; }));
    EXPECT_TRUE(eventually([&] { return drained == stops; })) << "a stopped request drains too";
    if (!c.reset) {
      const auto reply = client->read();
      EXPECT_TRUE(reply.closed);
      EXPECT_EQ(reply.bytes, "");
    }
  }
  EXPECT_TRUE(eventually([&] { return server_->connectionCount() == 0; }));
  server_->onRequestsDrained({});
}

TEST_F(BridgeServerTest, StopFromAnotherThreadEndsEverything) {
  startServer();
  auto running = connect();
  ASSERT_TRUE(running->send(request("POST", "/slow", kToken, "")));
  auto idle = connect();
  ASSERT_TRUE(eventually([&] { return fake_.requests().size() == 1; }));

  std::thread([&] { server_->stop(); }).join();
  EXPECT_TRUE(eventually([&] { return fake_.stopsSeen() == 1; }, 2s));
  EXPECT_TRUE(eventually([&] { return server_->requestsInFlight() == 0; }));
  for (auto* client : {running.get(), idle.get()}) {
    const auto reply = client->read();
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, "");
  }
  EXPECT_FALSE(Client(port_).connected());
  server_->stop();
  EXPECT_EQ(server_->start().error(), std::errc::operation_not_permitted);
}

// Clients that ask and leave in a loop, against a tool that ignores SIGTERM: a departed client's
// connection keeps its slot until its tool is gone, so no more than sixteen tools, and sixteen
// request threads, are alive at any time.
TEST_F(BridgeServerTest, ClientsThatComeAndGoCannotPileUpToolProcesses) {
  AnalysisProcessRunner runner(1 << 20, 300ms);
  const AnalysisCommand stubborn{
      testing::testChildPath(), {"ignore-sigterm", "30"}, "", {}, 60s, {}};
  // Handlers running at this moment, and the most seen at once.
  std::atomic<std::size_t> handlers = 0;
  std::atomic<std::size_t> mostHandlers = 0;
  server_ = std::make_unique<BridgeServer>(
      [&](const BridgeHTTPRequest&, const std::stop_token& stop) {
        const std::size_t running = ++handlers;
        std::size_t most = mostHandlers;
        while (running > most && !mostHandlers.compare_exchange_weak(most, running)) {
        }
        static_cast<void>(runner.run(stubborn, AnalysisTool::localCommand, stop));
        --handlers;
        return BridgeHTTPResponse::json(200, {});
      },
      earlyAnswer(), 5s, 10s, 0);
  const auto port = server_->start();
  ASSERT_TRUE(port.has_value());
  port_ = *port;

  constexpr std::size_t kClients = 16;
  std::atomic<bool> cycling = true;
  std::atomic<int> asked = 0;
  std::vector<std::jthread> clients;
  for (std::size_t i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      for (int round = 0; round < 100 && cycling; ++round) {
        Client client(port_);
        if (client.send(request("POST", "/v1/chat/completions", kToken, "{}"), 100ms)) ++asked;
        std::this_thread::sleep_for(50ms);
        client.reset();
      }
    });
  }
  std::size_t mostTools = 0;
  for (auto end = Clock::now() + 1500ms; Clock::now() < end;) {
    mostTools = std::max(mostTools, liveChildren());
    std::this_thread::sleep_for(10ms);
  }
  cycling = false;
  clients.clear();

  EXPECT_GT(asked, 32);
  EXPECT_GE(mostTools, 1u);
  EXPECT_LE(mostTools, BridgeServer::maximumConnections);
  // A request keeps its slot until its handler has returned, so no more handlers run at once
  // than there are slots, however fast clients come and go; a server that freed the slot
  // with the connection would start a new handler beside each one still ending its tool.
  // (Counted in the handler, not as threads: a finished thread's exit is the machine's pace.)
  EXPECT_LE(mostHandlers, BridgeServer::maximumConnections);
  EXPECT_TRUE(eventually([&] { return liveChildren() == 0; }));
  EXPECT_TRUE(eventually([&] { return server_->connectionCount() == 0; }));
  // A run's supervisor has exited (it no longer counts above) before its request's thread has
  // collected it and let the request go: the last slots are free a moment later.
  EXPECT_TRUE(eventually([&] { return server_->requestsInFlight() == 0; }))
      << server_->requestsInFlight() << " requests still in flight";
}

TEST_F(BridgeServerTest, FallsBackToAnAssignedPortWhenThePreferredOneIsTaken) {
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t busy = ntohs(address.sin_port);

  BridgeServer server(fake_.handler(), earlyAnswer(), 5s, 5s, busy);
  const auto port = server.start();
  ::close(taken);
  ASSERT_TRUE(port.has_value());
  EXPECT_NE(*port, busy);
  Client client(*port);
  ASSERT_TRUE(client.send(request("GET", "/v1/models", kToken, "")));
  EXPECT_EQ(client.read().bytes.substr(0, 15), "HTTP/1.1 200 OK");
}

// Tools started by a handler must not inherit the server's sockets.
TEST_F(BridgeServerTest, SocketsAreLoopbackOnlyAndCloseOnExec) {
  startServer();
  auto client = connect();
  ASSERT_TRUE(eventually([&] { return server_->connectionCount() == 1; }));
  int serverSockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port_) {
      continue;
    }
    ++serverSockets;
    EXPECT_EQ(ntohl(local.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
  }
  EXPECT_EQ(serverSockets, 2);  // the listener and the accepted connection
}

}  // namespace
}  // namespace mevaro
