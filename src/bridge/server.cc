#include "bridge/server.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <asio.hpp>
#include <cerrno>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/connection.h"
#include "bridge/connection_manager.h"
#include "bridge/request_runner.h"
#include "platform/heap.h"
#include "platform/unique_fd.h"

namespace mevaro {
namespace {

using asio::ip::tcp;
using ConnectionId = BridgeConnection::Id;

// Accepting fails while the process is out of descriptors or memory; waiting a little before
// the next attempt keeps the I/O thread from spinning on a connection it cannot take.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

}  // namespace

class BridgeServer::Impl final : public BridgeConnection::Owner {
 public:
  Impl(Handler handler, EarlyAnswer earlyAnswer, std::chrono::milliseconds authorizationTimeout,
       std::chrono::milliseconds requestTimeout, std::uint16_t port)
      : earlyAnswer_(std::move(earlyAnswer)),
        deadlines_{authorizationTimeout, requestTimeout},
        port_(port),
        runner_(
            io_, std::move(handler),
            [this](ConnectionId id, std::string answer) { answered(id, std::move(answer)); },
            [this](ConnectionId id) { requestEnded(id); }) {}

  Result<std::uint16_t, std::error_code> start() {
    // Held throughout, so a concurrent stop() sees either no I/O thread or a running one.
    std::lock_guard lock(mutex_);
    if (started_ || stopped_) {
      return makeUnexpected(std::make_error_code(std::errc::operation_not_permitted));
    }
    started_ = true;
    heap::useOneHeap();  // before the request threads, so their freed memory can be returned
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
    runner_.join();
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
    return admission_.requestsInFlight();
  }
  void onRequestsDrained(std::function<void()> drained) {
    std::lock_guard lock(mutex_);
    drained_ = std::move(drained);
  }
  std::size_t connectionCount() const {
    std::lock_guard lock(mutex_);
    return admission_.connectionCount();
  }
  std::size_t unauthorizedCount() const {
    std::lock_guard lock(mutex_);
    return admission_.unauthorizedCount();
  }

 private:
  Result<std::uint16_t, std::error_code> listen(std::uint16_t port) {
    // Created close-on-exec in one step: a tool started by a handler on another thread at
    // this moment must not inherit the listening socket.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return makeUnexpected(std::error_code(errno, std::system_category()));
    asio::error_code ec;
    acceptor_.assign(tcp::v4(), fd.get(), ec);
    if (ec) return makeUnexpected(ec);
    static_cast<void>(fd.release());  // the acceptor owns it now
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
    UniqueFd fd(
        ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) {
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
    socket.assign(tcp::v4(), fd.get(), ec);
    if (!ec) {
      static_cast<void>(fd.release());  // the socket owns it now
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
    BridgeAdmissionTable::Admission admission;
    {
      std::lock_guard lock(mutex_);
      admission = admission_.admit(id);
    }
    if (admission.evicted) connections_.close(*admission.evicted);
    if (!admission.accepted) {
      asio::error_code ignored;
      socket.close(ignored);
      return;
    }
    auto connection = std::make_shared<BridgeConnection>(id, std::move(socket), *this, deadlines_);
    connections_.add(connection);
    connection->start();
  }

  std::optional<BridgeHTTPResponse> headerSectionArrived(BridgeConnection& connection,
                                                         const BridgeHTTPRequest& head) override {
    bool paused = false;
    {
      std::lock_guard lock(mutex_);
      admission_.judge(connection.id());
      paused = paused_;
    }
    return earlyAnswer_(head, BridgeRequestHandler::Arrival::headerSection, paused);
  }

  void requestArrived(const std::shared_ptr<BridgeConnection>& connection,
                      BridgeHTTPRequest request) override {
    const ConnectionId id = connection->id();
    std::stop_source stop;
    std::optional<BridgeHTTPResponse> answer;
    bool admitted = false;
    bool paused = false;
    {
      std::lock_guard lock(mutex_);
      admission_.judge(id);
      paused = paused_;
    }
    for (;;) {
      answer = earlyAnswer_(request, BridgeRequestHandler::Arrival::whole, paused);
      std::lock_guard lock(mutex_);
      // The answer was decided outside the lock; the request is counted only if the flag
      // still reads the same. So the update controller, which sets the flag and then waits
      // for the count to fall to zero, never misses a request that slipped in between.
      if (paused_ == paused) {
        if (!answer) admitted = admission_.beginRequest(id, stop);
        break;
      }
      paused = paused_;
    }
    if (answer) {
      connection->answer(answer->serialized());
      return;
    }
    if (!admitted) {
      connection->close();
      return;
    }
    try {
      runner_.run(id, std::move(request), stop.get_token(), connection->answerDescriptor());
    } catch (const std::system_error&) {
      requestEnded(id);
      connection->close();
      return;
    }
    connection->awaitAnswer();
  }

  // The handler has answered, and `unsent` is what its thread could not write (see
  // BridgeRequestRunner); the client may have gone away meanwhile.
  void answered(ConnectionId id, std::string unsent) {
    if (const auto connection = connections_.find(id)) {
      if (unsent.empty()) {
        connection->answerWritten();
      } else {
        connection->answer(std::move(unsent));
      }
    } else {
      requestEnded(id);
    }
  }

  void requestEnded(ConnectionId id) {
    std::function<void()> drained;
    {
      std::lock_guard lock(mutex_);
      drained = endRequest(id);
    }
    if (drained) drained();
  }

  void answerSent(BridgeConnection& connection) override {
    std::function<void()> drained;
    {
      std::lock_guard lock(mutex_);
      drained = endRequest(connection.id());
      // The handler has returned, so there is nothing left to stop.
      static_cast<void>(admission_.connectionEnded(connection.id()));
    }
    if (drained) drained();
  }

  // Under the lock: ends the request of `id`, answering the drained handler to call (outside
  // the lock) when that was the last one in flight.
  std::function<void()> endRequest(ConnectionId id) {
    const int before = admission_.requestsInFlight();
    admission_.requestEnded(id);
    return before > 0 && admission_.requestsInFlight() == 0 ? drained_ : nullptr;
  }

  void lingering(BridgeConnection& connection) override { connections_.lingering(connection.id()); }

  void closed(BridgeConnection& connection) override {
    const ConnectionId id = connection.id();
    std::optional<std::stop_source> request;
    {
      std::lock_guard lock(mutex_);
      request = admission_.connectionEnded(id);
    }
    if (request) request->request_stop();
    connections_.closed(id);  // may drop the last reference to `connection`
  }

  void closeAll() {
    asio::error_code ignored;
    acceptor_.close(ignored);
    acceptRetry_.cancel();
    std::vector<std::stop_source> running;
    {
      std::lock_guard lock(mutex_);
      running = admission_.stop();
    }
    connections_.closeAll();
    for (auto& request : running) request.request_stop();
  }

  // Declared first, destroyed last: every I/O object below belongs to it.
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread ioThread_;
  tcp::acceptor acceptor_{io_};
  asio::steady_timer acceptRetry_{io_};

  const EarlyAnswer earlyAnswer_;
  const BridgeConnection::Deadlines deadlines_;
  const std::uint16_t port_;

  // I/O thread only.
  BridgeConnectionManager connections_;
  ConnectionId nextId_ = 1;

  mutable std::mutex mutex_;
  bool started_ = false;
  bool ioRunning_ = false;
  bool stopped_ = false;
  bool paused_ = false;
  BridgeAdmissionTable admission_;
  std::function<void()> drained_;

  // Last: destroying it waits for the request threads, which use the members above.
  BridgeRequestRunner runner_;
};

BridgeServer::BridgeServer(Handler handler, EarlyAnswer earlyAnswer,
                           std::chrono::milliseconds authorizationTimeout,
                           std::chrono::milliseconds requestTimeout, std::uint16_t port)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(earlyAnswer), authorizationTimeout,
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
void BridgeServer::onRequestsDrained(std::function<void()> drained) {
  impl_->onRequestsDrained(std::move(drained));
}
std::size_t BridgeServer::connectionCount() const { return impl_->connectionCount(); }
std::size_t BridgeServer::unauthorizedCount() const { return impl_->unauthorizedCount(); }

}  // namespace mevaro
