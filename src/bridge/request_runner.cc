#include "bridge/request_runner.h"

#include <sys/socket.h>

#include <asio.hpp>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/heap.h"

namespace mevaro {

namespace {

constexpr std::size_t kLargeRequestBytes = std::size_t{1} << 20;
constexpr auto kMemoryReturnDelay = std::chrono::seconds(1);

// Writes as much of `bytes` to the socket `fd` as it takes without waiting; answers how much.
// An error (the client has gone) writes nothing more: the I/O thread meets it again.
std::size_t writeWhatFits(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count =
        ::send(fd, bytes.data() + written, bytes.size() - written, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count > 0) {
      written += static_cast<std::size_t>(count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return written;
}

}  // namespace

struct BridgeRequestRunner::MemoryReturn {
  explicit MemoryReturn(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
};

BridgeRequestRunner::BridgeRequestRunner(asio::io_context& io, Handler handler, Answered answered,
                                         Abandoned abandoned)
    : io_(io),
      handler_(std::move(handler)),
      answered_(std::move(answered)),
      abandoned_(std::move(abandoned)),
      memoryReturn_(std::make_unique<MemoryReturn>(io)) {}

BridgeRequestRunner::~BridgeRequestRunner() = default;

void BridgeRequestRunner::run(Id id, BridgeHTTPRequest request, std::stop_token stop,
                              UniqueFd client) {
  // std::function needs a copyable callable: the descriptor travels as a shared one.
  auto shared = std::make_shared<UniqueFd>(std::move(client));
  threads_.run([this, id, request = std::move(request), stop = std::move(stop),
                shared = std::move(shared)]() mutable {
    runRequest(id, std::move(request), stop, std::move(*shared));
  });
}

void BridgeRequestRunner::runRequest(Id id, BridgeHTTPRequest request, const std::stop_token& stop,
                                     UniqueFd client) {
  const bool large = request.body.size() >= kLargeRequestBytes;
  std::string answer = handler_(std::move(request), stop).serialized();
  request = BridgeHTTPRequest();
  if (large) asio::post(io_, [this] { returnMemorySoon(); });
  if (stop.stop_requested()) {
    abandoned_(id);
    return;
  }
  if (client) {
    const std::size_t written = writeWhatFits(client.get(), answer);
    if (written == answer.size()) {
      ::shutdown(client.get(), SHUT_WR);
      answer.clear();
    } else {
      answer.erase(0, written);
    }
    client.reset();
  }
  asio::post(io_,
             [this, id, bytes = std::move(answer)]() mutable { answered_(id, std::move(bytes)); });
}

// Each large request that ends puts the return off again.
void BridgeRequestRunner::returnMemorySoon() {
  memoryReturn_->timer.expires_after(kMemoryReturnDelay);
  memoryReturn_->timer.async_wait([](const asio::error_code& ec) {
    if (!ec) heap::returnFreeMemory();
  });
}

}  // namespace mevaro
