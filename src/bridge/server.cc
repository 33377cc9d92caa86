#include "bridge/server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/http_request_parser.h"
#include "bridge/request_handler.h"
#include "platform/localization.h"

namespace mevaro {
namespace {

using asio::ip::tcp;
using ConnectionId = std::uint64_t;

constexpr std::size_t kReceiveSize = 65'536;

// An answered connection ends its sending direction and then reads and discards what the client
// still sends before it closes. Closing with unread bytes would reset the connection, and a
// reset can destroy an answer the client has not read yet: a client refused with 401 or 413
// while it uploads its body would see a reset instead of the answer. The discarding is bounded
// in time, in bytes (about one maximal request) and in the number of connections doing it.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes =
    BridgeHTTPRequestParser::maximumHeaderBytes + BridgeHTTPRequestParser::maximumBodyBytes;
constexpr std::size_t kMaximumLingering = 16;

// Accepting fails while the process is out of descriptors or memory; waiting a little before
// the next attempt keeps the I/O thread from spinning on a connection it cannot take.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

enum class Phase {
  receiving,  // reading the request
  running,    // the handler runs; reads only watch for the client going away
  sending,    // writing the answer
  lingering,  // answered; discarding what the client still sends
  closed,
};

// One accepted connection. Touched only on the I/O thread.
struct Connection {
  Connection(ConnectionId identity, tcp::socket s)
      : id(identity),
        socket(std::move(s)),
        authorizationTimer(socket.get_executor()),
        deadline(socket.get_executor()) {}

  const ConnectionId id;
  tcp::socket socket;
  asio::steady_timer authorizationTimer;
  // The request deadline while receiving, then the send deadline, then the linger deadline.
  asio::steady_timer deadline;
  BridgeHTTPRequestParser parser;
  std::unique_ptr<std::array<char, kReceiveSize>> buffer =
      std::make_unique<std::array<char, kReceiveSize>>();
  Phase phase = Phase::receiving;
  bool checkedToken = false;
  bool arrived = false;  // the whole request is in, or the connection was answered early
  bool reading = false;  // a receive is outstanding
  std::string outgoing;
  std::size_t discarded = 0;
};

BridgeHTTPResponse malformedRequest(int status) {
  return BridgeRequestHandler::error(status, "invalid_request_error",
                                     localized(MEVARO_TEXT("Malformed request.")));
}

BridgeHTTPResponse invalidToken() {
  return BridgeRequestHandler::error(401, "authentication_error",
                                     localized(MEVARO_TEXT("Missing or invalid bridge token.")));
}

BridgeHTTPResponse updating() {
  return BridgeRequestHandler::error(
      503, "bridge_updating",
      localized(MEVARO_TEXT("Mevaro CLI Bridge is installing an update. Try again in a minute.")));
}

}  // namespace

class BridgeServer::Impl {
 public:
  Impl(Handler handler, std::string token, std::chrono::milliseconds authorizationTimeout,
       std::chrono::milliseconds requestTimeout, std::uint16_t port)
      : handler_(std::move(handler)),
        token_(std::move(token)),
        authorizationTimeout_(authorizationTimeout),
        requestTimeout_(requestTimeout),
        port_(port) {}

  Result<std::uint16_t, std::error_code> start() {
    // Held throughout, so a concurrent stop() sees either no I/O thread or a running one.
    std::lock_guard lock(mutex_);
    if (started_ || stopped_) {
      return makeUnexpected(std::make_error_code(std::errc::operation_not_permitted));
    }
    started_ = true;
    auto port = listen(port_);
    if (!port && port_ != 0) port = listen(0);
    if (!port) return port;
    work_.emplace(io_.get_executor());
    asio::post(io_, [this] { acceptNext(); });
    ioThread_ = std::thread([this] { io_.run(); });
    ioRunning_ = true;
    return port;
  }

  void stop() {
    bool ioRunning = false;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      ioRunning = ioRunning_;
    }
    if (!ioRunning) return;
    if (std::this_thread::get_id() == ioThread_.get_id()) {
      closeAll();
      return;
    }
    std::promise<void> done;
    asio::post(io_, [this, &done] {
      closeAll();
      done.set_value();
    });
    done.get_future().wait();
  }

  // Ends the I/O thread, then waits for the request threads, which stop() has asked to stop.
  // Their late posts to the stopped I/O context are never run.
  void shutDown() {
    stop();
    bool ioRunning = false;
    {
      std::lock_guard lock(mutex_);
      ioRunning = ioRunning_;
    }
    if (ioRunning) {
      work_.reset();
      io_.stop();
      ioThread_.join();
    }
    std::unique_lock lock(requestThreads_->mutex);
    requestThreads_->finished.wait(lock, [&] { return requestThreads_->running == 0; });
  }

  bool paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
  }
  void setPaused(bool paused) {
    std::lock_guard lock(mutex_);
    paused_ = paused;
  }
  int requestsInFlight() const {
    std::lock_guard lock(mutex_);
    return requestsInFlight_;
  }
  std::size_t connectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }
  std::size_t unauthorizedCount() const {
    std::lock_guard lock(mutex_);
    return unauthorized_.size();
  }

 private:
  Result<std::uint16_t, std::error_code> listen(std::uint16_t port) {
    // Created close-on-exec in one step: a tool started by a handler on another thread at
    // this moment must not inherit the listening socket.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return makeUnexpected(std::error_code(errno, std::system_category()));
    asio::error_code ec;
    acceptor_.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return makeUnexpected(ec);
    }
    tcp::endpoint local;
    acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) local = acceptor_.local_endpoint(ec);
    if (ec) {
      asio::error_code ignored;
      acceptor_.close(ignored);
      return makeUnexpected(ec);
    }
    return local.port();
  }

  void acceptNext() {
    if (!acceptor_.is_open()) return;
    acceptor_.async_wait(tcp::acceptor::wait_read, [this](const asio::error_code& ec) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (ec) {
        listenerFailed();
        return;
      }
      acceptOne();
    });
  }

  void acceptOne() {
    // accept4 rather than Asio's accept, so the new socket is close-on-exec from the start.
    const int fd =
        ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      switch (errno) {
        case EBADF:
        case EINVAL:
        case ENOTSOCK:
        case EFAULT:
        case EOPNOTSUPP:
          listenerFailed();
          return;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
          acceptRetry_.expires_after(kAcceptRetryDelay);
          acceptRetry_.async_wait([this](const asio::error_code& ec) {
            if (!ec) acceptNext();
          });
          return;
        default:
          // Nothing pending any more, or an error of the pending connection itself.
          acceptNext();
          return;
      }
    }
    tcp::socket socket(io_);
    asio::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
    } else {
      admit(std::move(socket));
    }
    acceptNext();
  }

  // The listener is gone for good; connections already accepted carry on.
  void listenerFailed() {
    asio::error_code ignored;
    acceptor_.close(ignored);
  }

  void admit(tcp::socket socket) {
    const ConnectionId id = nextId_++;
    std::optional<ConnectionId> evicted;
    bool accepted = false;
    {
      std::lock_guard lock(mutex_);
      // Only connections that have not shown a header section are ever evicted: a flood of
      // silent connections displaces itself, and a full table of judged ones refuses newcomers.
      if (unauthorized_.size() >= maximumUnauthorized ||
          (!unauthorized_.empty() && connections_.size() >= maximumConnections)) {
        evicted = unauthorized_.front();
        unauthorized_.pop_front();
        connections_.erase(*evicted);
      }
      if (!stopped_ && connections_.size() < maximumConnections) {
        connections_.insert(id);
        unauthorized_.push_back(id);
        accepted = true;
      }
    }
    if (evicted) close(*evicted);
    if (!accepted) {
      asio::error_code ignored;
      socket.close(ignored);
      return;
    }
    auto c = std::make_shared<Connection>(id, std::move(socket));
    open_.emplace(id, c);
    c->authorizationTimer.expires_after(authorizationTimeout_);
    c->authorizationTimer.async_wait([this, c](const asio::error_code& ec) {
      if (ec) return;
      bool unjudged = false;
      {
        std::lock_guard lock(mutex_);
        unjudged =
            std::find(unauthorized_.begin(), unauthorized_.end(), c->id) != unauthorized_.end();
      }
      if (unjudged) close(c);
    });
    c->deadline.expires_after(requestTimeout_);
    c->deadline.async_wait([this, c](const asio::error_code& ec) {
      if (!ec && c->phase == Phase::receiving && !c->arrived) close(c);
    });
    receive(c);
  }

  void receive(const std::shared_ptr<Connection>& c) {
    c->reading = true;
    c->socket.async_read_some(asio::buffer(*c->buffer),
                              [this, c](const asio::error_code& ec, std::size_t size) {
                                c->reading = false;
                                received(c, ec, size);
                              });
  }

  void received(const std::shared_ptr<Connection>& c, const asio::error_code& ec,
                std::size_t size) {
    switch (c->phase) {
      case Phase::closed:
        return;
      case Phase::receiving:
        receivedRequestBytes(c, ec, size);
        return;
      case Phase::running:
        // End of stream or an error while the handler runs: the client has gone, and closing
        // asks the handler to stop. Anything else the client sends is discarded.
        if (ec) {
          close(c);
        } else {
          receive(c);
        }
        return;
      case Phase::sending:
        // A client that ends its sending direction still reads the answer being written.
        if (ec == asio::error::eof) return;
        if (ec) {
          close(c);
        } else {
          receive(c);
        }
        return;
      case Phase::lingering:
        c->discarded += size;
        if (ec || c->discarded >= kLingerBytes) {
          close(c);
        } else {
          receive(c);
        }
        return;
    }
  }

  void receivedRequestBytes(const std::shared_ptr<Connection>& c, const asio::error_code& ec,
                            std::size_t size) {
    if (ec) {
      close(c);
      return;
    }
    const auto complete = c->parser.appendBytes(std::string_view(c->buffer->data(), size));
    if (!complete) {
      c->arrived = true;
      const bool tooLarge = complete.error() == BridgeHTTPParseError::headersTooLarge ||
                            complete.error() == BridgeHTTPParseError::bodyTooLarge;
      send(c, malformedRequest(tooLarge ? 413 : 400).serialized(), false);
      return;
    }
    if (*complete) {
      // Moved out, not copied: a copy of a 16 MiB body would stall every other connection.
      BridgeHTTPRequest request = c->parser.takeRequest();
      c->parser = BridgeHTTPRequestParser();
      c->arrived = true;
      markAuthorizationChecked(*c);
      respond(c, std::move(request));
      return;
    }
    if (!c->checkedToken) {
      if (auto head = c->parser.head()) {
        // The header section is in and the body is not: judge the token now, so a client
        // without the right one is not allowed to upload a body of up to 16 MiB.
        markAuthorizationChecked(*c);
        const auto token = head->bearerToken();
        if (!token || !BridgeRequestHandler::tokensMatch(*token, token_)) {
          c->arrived = true;
          send(c, invalidToken().serialized(), false);
          return;
        }
        c->checkedToken = true;
      }
    }
    receive(c);
  }

  void markAuthorizationChecked(Connection& c) {
    {
      std::lock_guard lock(mutex_);
      std::erase(unauthorized_, c.id);
    }
    c.authorizationTimer.cancel();
  }

  void respond(const std::shared_ptr<Connection>& c, BridgeHTTPRequest request) {
    const auto token = request.bearerToken();
    const bool authorised = token && BridgeRequestHandler::tokensMatch(*token, token_);
    bool turnedAway = false;
    bool admitted = false;
    std::stop_source stop;
    {
      std::lock_guard lock(mutex_);
      // A paused server still passes requests without a valid token on to the handler,
      // which answers them 401.
      turnedAway = paused_ && authorised;
      if (!turnedAway && !stopped_ && connections_.contains(c->id)) {
        ++requestsInFlight_;
        requests_.emplace(c->id, stop);
        admitted = true;
      }
    }
    if (turnedAway) {
      send(c, updating().serialized(), false);
      return;
    }
    if (!admitted) {
      close(c);
      return;
    }
    c->phase = Phase::running;
    c->deadline.cancel();
    {
      std::lock_guard lock(requestThreads_->mutex);
      ++requestThreads_->running;
    }
    try {
      // Detached, so the I/O thread never waits for one to end; the count lets the server's
      // destruction wait for all of them instead.
      std::thread([this, id = c->id, request = std::move(request), stopToken = stop.get_token(),
                   count = requestThreads_] {
        runRequest(id, request, stopToken);
        std::lock_guard lock(count->mutex);
        --count->running;
        count->finished.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      {
        std::lock_guard lock(requestThreads_->mutex);
        --requestThreads_->running;
      }
      finishRequest(c->id);
      close(c);
      return;
    }
    receive(c);
  }

  // On the request's own thread.
  void runRequest(ConnectionId id, const BridgeHTTPRequest& request, const std::stop_token& stop) {
    BridgeHTTPResponse response = handler_(request, stop);
    if (stop.stop_requested()) {
      finishRequest(id);
    } else {
      asio::post(io_, [this, id, bytes = response.serialized()]() mutable {
        sendResponse(id, std::move(bytes));
      });
    }
  }

  void sendResponse(ConnectionId id, std::string bytes) {
    const auto it = open_.find(id);
    if (it == open_.end()) {
      // The client went away after the handler had finished.
      finishRequest(id);
      return;
    }
    send(it->second, std::move(bytes), true);
  }

  void finishRequest(ConnectionId id) {
    std::lock_guard lock(mutex_);
    --requestsInFlight_;
    requests_.erase(id);
  }

  // Writes the answer; `handed` tells whether it is a handler's answer, counted in
  // requestsInFlight until the write has finished.
  void send(const std::shared_ptr<Connection>& c, std::string bytes, bool handed) {
    c->phase = Phase::sending;
    c->outgoing = std::move(bytes);
    // A client that stops reading must not hold its slot, or the count, for ever.
    c->deadline.expires_after(requestTimeout_);
    c->deadline.async_wait([this, c](const asio::error_code& ec) {
      if (!ec && c->phase == Phase::sending) close(c);
    });
    asio::async_write(c->socket, asio::buffer(c->outgoing),
                      [this, c, handed](const asio::error_code& ec, std::size_t) {
                        {
                          std::lock_guard lock(mutex_);
                          connectionEnded(c->id);
                          if (handed) --requestsInFlight_;
                        }
                        if (ec || c->phase == Phase::closed) {
                          close(c);
                        } else {
                          linger(c);
                        }
                      });
  }

  void linger(const std::shared_ptr<Connection>& c) {
    asio::error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_send, ignored);
    c->phase = Phase::lingering;
    c->outgoing = std::string();
    c->deadline.expires_after(kLingerTime);
    c->deadline.async_wait([this, c](const asio::error_code& ec) {
      if (!ec && c->phase == Phase::lingering) close(c);
    });
    lingering_.push_back(c->id);
    while (lingering_.size() > kMaximumLingering) {
      const ConnectionId oldest = lingering_.front();
      lingering_.pop_front();
      close(oldest);
    }
    if (!c->reading) receive(c);
  }

  void close(ConnectionId id) {
    const auto it = open_.find(id);
    if (it == open_.end()) return;
    // A copy: the table entry that close() drops may hold the last reference.
    const std::shared_ptr<Connection> c = it->second;
    close(c);
  }

  void close(const std::shared_ptr<Connection>& c) {
    if (c->phase == Phase::closed) return;
    c->phase = Phase::closed;
    c->authorizationTimer.cancel();
    c->deadline.cancel();
    asio::error_code ignored;
    c->socket.close(ignored);
    std::erase(lingering_, c->id);
    open_.erase(c->id);
    std::optional<std::stop_source> task;
    {
      std::lock_guard lock(mutex_);
      task = connectionEnded(c->id);
    }
    if (task) task->request_stop();
  }

  // With mutex_ held: the connection leaves every table; returns its request's stop source.
  std::optional<std::stop_source> connectionEnded(ConnectionId id) {
    connections_.erase(id);
    std::erase(unauthorized_, id);
    const auto it = requests_.find(id);
    if (it == requests_.end()) return std::nullopt;
    std::stop_source task = it->second;
    requests_.erase(it);
    return task;
  }

  void closeAll() {
    asio::error_code ignored;
    acceptor_.close(ignored);
    acceptRetry_.cancel();
    std::map<ConnectionId, std::stop_source> tasks;
    {
      std::lock_guard lock(mutex_);
      connections_.clear();
      tasks.swap(requests_);
    }
    const auto open = open_;
    for (const auto& entry : open) close(entry.second);
    for (auto& entry : tasks) entry.second.request_stop();
  }

  // Declared first, destroyed last: every I/O object below belongs to it.
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread ioThread_;
  tcp::acceptor acceptor_{io_};
  asio::steady_timer acceptRetry_{io_};

  const Handler handler_;
  const std::string token_;
  const std::chrono::milliseconds authorizationTimeout_;
  const std::chrono::milliseconds requestTimeout_;
  const std::uint16_t port_;

  // I/O thread only.
  std::map<ConnectionId, std::shared_ptr<Connection>> open_;  // every socket not yet closed
  std::deque<ConnectionId> lingering_;                        // oldest first
  ConnectionId nextId_ = 1;

  mutable std::mutex mutex_;
  bool started_ = false;
  bool ioRunning_ = false;
  bool stopped_ = false;
  std::set<ConnectionId> connections_;                 // accepted and not yet answered or ended
  std::deque<ConnectionId> unauthorized_;              // header section not judged, oldest first
  std::map<ConnectionId, std::stop_source> requests_;  // the running request of a connection
  int requestsInFlight_ = 0;
  bool paused_ = false;

  // Request threads still running. Shared with them, so the last one can report its end
  // while the server is being destroyed.
  struct ThreadCount {
    std::mutex mutex;
    std::condition_variable finished;
    int running = 0;
  };
  const std::shared_ptr<ThreadCount> requestThreads_ = std::make_shared<ThreadCount>();
};

BridgeServer::BridgeServer(Handler handler, std::string token,
                           std::chrono::milliseconds authorizationTimeout,
                           std::chrono::milliseconds requestTimeout, std::uint16_t port)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(token), authorizationTimeout,
                                   requestTimeout, port)) {}

BridgeServer::~BridgeServer() {
  try {
    impl_->shutDown();
  } catch (...) {
    // Threads that could not be stopped or waited for would outlive the server they use.
    std::terminate();
  }
}

Result<std::uint16_t, std::error_code> BridgeServer::start() { return impl_->start(); }
void BridgeServer::stop() { impl_->stop(); }
bool BridgeServer::paused() const { return impl_->paused(); }
void BridgeServer::setPaused(bool paused) { impl_->setPaused(paused); }
int BridgeServer::requestsInFlight() const { return impl_->requestsInFlight(); }
std::size_t BridgeServer::connectionCount() const { return impl_->connectionCount(); }
std::size_t BridgeServer::unauthorizedCount() const { return impl_->unauthorizedCount(); }

}  // namespace mevaro
