// Request parsing cost: a typical request whole and byte by byte, a header section at the
// limit delivered byte by byte (time must grow linearly with its size), and the largest body
// in network-sized pieces.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bridge/http_request_parser.h"

namespace {

using mevaro::BridgeHTTPRequestParser;

// Content-Length is computed from the body itself, so the parser should report the request
// complete exactly at its last byte.
std::string typicalRequest() {
  const std::string body = R"({"model":"claude","messages":[{"role":"user","content":"Hi"}]})";
  return "POST /v1/chat/completions HTTP/1.1\r\n"
         "Host: 127.0.0.1:48123\r\n"
         "Authorization: Bearer "
         "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\r\n"
         "Content-Type: application/json\r\n"
         "X-Mevaro-Task: eyJ2IjoxLCJ0aXRsZSI6Ik1lZXRpbmcifQ\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Aborts the whole run instead of skipping, so no timing is ever reported for a request the parser
// refused or left incomplete.
void requireComplete(bool complete) {
  if (!complete) std::abort();
}

void typicalRequestInOnePiece(benchmark::State& state) {
  const std::string request = typicalRequest();
  for (auto _ : state) {
    BridgeHTTPRequestParser parser;
    auto outcome = parser.append(request);
    // Passes only when append succeeded and its value says the request is complete.
    requireComplete(outcome && *outcome);
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(request.size()));
  state.counters["request_bytes"] = static_cast<double>(request.size());
}
BENCHMARK(typicalRequestInOnePiece);

void typicalRequestByteByByte(benchmark::State& state) {
  const std::string request = typicalRequest();
  const std::string_view bytes = request;
  for (auto _ : state) {
    BridgeHTTPRequestParser parser;
    // Stops one byte short: for a 10-byte request bytes 0 to 8 go through here unchecked, and byte
    // 9 is sent below, where completion is required.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
      benchmark::DoNotOptimize(parser.append(bytes.substr(i, 1)));
    }
    auto outcome = parser.append(bytes.substr(bytes.size() - 1));
    requireComplete(outcome && *outcome);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(request.size()));
}
BENCHMARK(typicalRequestByteByByte);

// A header section of state.range(0) bytes, one long header line, sent one byte at a time.
void headerSectionByteByByte(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::string request = "GET /x HTTP/1.1\r\nX-Fill: ";
  // The filler makes the request line and header prefix exactly `size` bytes; the closing blank
  // line adds 4. For example, at 1024 the prefix is 25 bytes, the filler 999 bytes, and the
  // request 1028 bytes.
  request.append(size - request.size(), 'a');
  request += "\r\n\r\n";
  const std::string_view bytes = request;
  for (auto _ : state) {
    BridgeHTTPRequestParser parser;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
      benchmark::DoNotOptimize(parser.append(bytes.substr(i, 1)));
    }
    auto outcome = parser.append(bytes.substr(bytes.size() - 1));
    requireComplete(outcome && *outcome);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(request.size()));
  // Together with Complexity() below, the library fits time against this N across the range, which
  // shows whether byte-by-byte feeding stays linear.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(headerSectionByteByByte)
    ->RangeMultiplier(4)
    ->Range(1 << 10, BridgeHTTPRequestParser::maximumHeaderBytes)
    ->Complexity();

void largestBodyIn64KiBPieces(benchmark::State& state) {
  const std::size_t size = BridgeHTTPRequestParser::maximumBodyBytes;
  const std::string head =
      "POST /v1/chat/completions HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
  const std::string piece(std::size_t{64} * 1024, 'b');
  for (auto _ : state) {
    BridgeHTTPRequestParser parser;
    benchmark::DoNotOptimize(parser.append(head));
    // Starts at one piece, so this sends every piece but the last. With a body of four pieces,
    // three go here and the fourth goes below, where completion is checked.
    for (std::size_t sent = piece.size(); sent < size; sent += piece.size()) {
      benchmark::DoNotOptimize(parser.append(piece));
    }
    auto outcome = parser.append(piece);
    requireComplete(outcome && *outcome);
  }
  // Counts only the body bytes, not the head.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(largestBodyIn64KiBPieces)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
