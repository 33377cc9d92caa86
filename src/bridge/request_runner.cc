#include "bridge/request_runner.h"

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <utility>

#include "platform/heap.h"

namespace mevaro {

namespace {

constexpr std::size_t kLargeRequestBytes = std::size_t{1} << 20;
constexpr auto kMemoryReturnDelay = std::chrono::seconds(1);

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

void BridgeRequestRunner::run(Id id, BridgeHTTPRequest request, std::stop_token stop) {
  threads_.run([this, id, request = std::move(request), stop = std::move(stop)]() mutable {
    runRequest(id, std::move(request), stop);
  });
}

void BridgeRequestRunner::runRequest(Id id, BridgeHTTPRequest request,
                                     const std::stop_token& stop) {
  const bool large = request.body.size() >= kLargeRequestBytes;
  std::string answer = handler_(std::move(request), stop).serialized();
  request = BridgeHTTPRequest();
  if (large) asio::post(io_, [this] { returnMemorySoon(); });
  if (stop.stop_requested()) {
    abandoned_(id);
    return;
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
