// How long a small request waits while another client uploads a maximal (16 MiB) body: the
// upload is received and parsed on the server's single I/O thread, which must keep serving
// other connections meanwhile. Target: every small request answered within 0.5 s.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "bridge/request_handler.h"
#include "bridge/server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The same 64-character token is given to the request rules in earlyAnswer and sent in every
// request's Authorization header, so the benchmark requests carry the token those rules were built
// with.
const std::string kToken(64, 'a');

// The lambda owns its BridgeRequestHandler by value through the init-capture, so the rules live as
// long as the server keeps the callback; each call forwards the request, its arrival and the
// paused flag unchanged.
mevaro::BridgeServer::EarlyAnswer earlyAnswer() {
  return
      [rules = mevaro::BridgeRequestHandler(kToken, nullptr, nullptr)](
          const mevaro::BridgeHTTPRequest& request, mevaro::BridgeRequestHandler::Arrival arrival,
          bool paused) { return rules.earlyAnswer(request, arrival, paused); };
}

// Content-Length always equals the body's length. For example, bodySize 16 gives the headers, a
// blank line and 16 'x' bytes, while 16 << 20 gives a 16,777,216-byte body.
std::string request(std::size_t bodySize) {
  return "POST /v1/chat/completions HTTP/1.1\r\nAuthorization: Bearer " + kToken +
         "\r\nContent-Length: " + std::to_string(bodySize) + "\r\n\r\n" +
         std::string(bodySize, 'x');
}

// Sends `bytes` and reads until the server closes; false on any failure or after 30 s.
bool exchange(std::uint16_t port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The 30 s send and receive timeouts make a stalled server end the exchange with a failure
  // instead of hanging the benchmark.
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // send may accept only part of the buffer, so the loop advances `sent` until every byte is out;
  // a result of zero or less (error or timeout) stops it with ok false.
  for (std::size_t sent = 0; ok && sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    ok = n > 0;
    if (ok) sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buffer[4096];
  // Reading stops on close, error or timeout alike, and ok stays true, so the outcome rests on the
  // prefix check below.
  while (ok) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // rfind with position 0 tests only whether the reply starts with the 200 status line.
  return ok && reply.rfind("HTTP/1.1 200", 0) == 0;
}

void smallRequestDuringMaximalUpload(benchmark::State& state) {
  mevaro::BridgeServer server(
      [](const mevaro::BridgeHTTPRequest& r, const std::stop_token&) {
        // The response reports the received body size, so the upload's whole body has to be read
        // before it is answered.
        return mevaro::BridgeHTTPResponse::json(200, {{"bytes", r.body.size()}});
      },
      earlyAnswer(), 5s, 30s, 0);
  const auto port = server.start();
  if (!port) {
    state.SkipWithError("the server did not start");
    return;
  }
  const std::string upload = request(16 << 20);
  const std::string small = request(16);
  double worst = 0;
  double total = 0;
  std::int64_t answered = 0;
  for (auto _ : state) {
    // These flags are shared with the uploader thread and are atomic because the main loop polls
    // them while that thread writes them.
    std::atomic<bool> uploading = true;
    std::atomic<bool> uploaded = false;
    std::thread uploader([&] {
      uploaded = exchange(*port, upload);
      uploading = false;
    });
    double iterationWorst = 0;
    // At least one small request, and more for as long as the upload lasts.
    do {
      const auto begin = Clock::now();
      // After an error is flagged, the loop still goes on and still records the elapsed time.
      if (!exchange(*port, small)) state.SkipWithError("a small request failed");
      const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
      iterationWorst = std::max(iterationWorst, seconds);
      total += seconds;
      ++answered;
    } while (uploading);
    uploader.join();
    if (!uploaded) state.SkipWithError("the upload failed");
    worst = std::max(worst, iterationWorst);
    // With manual time, each iteration reports its slowest small request rather than the upload's
    // duration, so the reported time is the figure the 0.5 s target applies to.
    state.SetIterationTime(iterationWorst);
  }
  state.counters["worst_ms"] = worst * 1000;
  // The zero check only matters when no iteration ran; otherwise at least one request has been
  // answered.
  state.counters["mean_ms"] = answered > 0 ? total / static_cast<double>(answered) * 1000 : 0;
  state.counters["small_requests"] = static_cast<double>(answered);
}
BENCHMARK(smallRequestDuringMaximalUpload)->UseManualTime()->Unit(benchmark::kMillisecond);

// Receiving, parsing and answering one maximal request end to end.
void maximalUpload(benchmark::State& state) {
  mevaro::BridgeServer server(
      [](const mevaro::BridgeHTTPRequest& r, const std::stop_token&) {
        return mevaro::BridgeHTTPResponse::json(200, {{"bytes", r.body.size()}});
      },
      earlyAnswer(), 5s, 30s, 0);
  const auto port = server.start();
  if (!port) {
    state.SkipWithError("the server did not start");
    return;
  }
  const std::string upload = request(16 << 20);
  for (auto _ : state) {
    if (!exchange(*port, upload)) state.SkipWithError("the upload failed");
  }
  // The byte count includes the request headers as well as the 16 MiB body.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(upload.size()));
}
BENCHMARK(maximalUpload)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
