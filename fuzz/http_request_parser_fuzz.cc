// Feeds arbitrary bytes in arbitrary pieces to the request parser and checks what must hold
// whatever arrives. Input layout: one byte n (taken modulo 16), then n bytes of piece sizes
// used in turn (0 delivers an empty piece), then the bytes of the request. With n = 0 the
// request arrives in one piece.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "bridge/http_request_parser.h"
#include "platform/text.h"

namespace {

using mevaro::BridgeHTTPRequest;
using mevaro::BridgeHTTPRequestParser;
using Outcome = decltype(std::declval<BridgeHTTPRequestParser&>().append({}));

void require(bool condition) {
  if (!condition) std::abort();
}

std::optional<std::int64_t> contentLength(const BridgeHTTPRequest& request) {
  const auto it = request.headers.find("content-length");
  if (it == request.headers.end()) return 0;
  std::string_view value = it->second;
  if (value.starts_with('+')) value.remove_prefix(1);
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

void checkRequest(const BridgeHTTPRequest& request) {
  const auto length = contentLength(request);
  require(length && *length >= 0 && static_cast<std::uint64_t>(*length) == request.body.size());
  require(request.body.size() <= BridgeHTTPRequestParser::maximumBodyBytes);
  require(request.method == mevaro::text::upper(request.method));
  for (const auto& [name, value] : request.headers) require(!name.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(  // NOLINT(readability-identifier-naming)
    const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t sizeCount =
      std::min<std::size_t>(static_cast<uint8_t>(input[0]) % 16, input.size() - 1);
  const std::string_view sizes = input.substr(1, sizeCount);
  const std::string_view bytes = input.substr(1 + sizeCount);

  BridgeHTTPRequestParser parser;
  Outcome outcome = std::nullopt;
  std::optional<BridgeHTTPRequest> completed;
  std::size_t offset = 0;
  std::size_t emptyInARow = 0;
  for (std::size_t turn = 0; turn == 0 || offset < bytes.size(); ++turn) {
    std::size_t pieceSize = sizes.empty() ? 0 : static_cast<uint8_t>(sizes[turn % sizes.size()]);
    if (emptyInARow >= sizes.size()) pieceSize = bytes.size();  // no size makes progress
    const std::string_view piece = bytes.substr(offset, pieceSize);
    offset += piece.size();
    emptyInARow = piece.empty() ? emptyInARow + 1 : 0;
    outcome = parser.append(piece);
    if (completed) {
      // Once complete, every further call returns the same request and never fails.
      require(outcome && *outcome && **outcome == *completed);
    } else if (!outcome) {
      break;
    } else if (*outcome) {
      checkRequest(**outcome);
      completed = **outcome;
    }
  }
  if (completed) {
    const Outcome again = parser.append(input);
    require(again && *again && **again == *completed);
  }

  // How the bytes were split must not change the result.
  BridgeHTTPRequestParser whole;
  require(whole.append(bytes) == outcome);

  // Nor whether the body was received in place, in rooms of the same sizes: the header
  // section byte by byte, then each room filled with as many of the next bytes as fit.
  BridgeHTTPRequestParser inPlace;
  mevaro::Result<bool, mevaro::BridgeHTTPParseError> complete = false;
  std::size_t next = 0;
  while (complete && !*complete && next < bytes.size() && !inPlace.awaitingBody()) {
    complete = inPlace.appendBytes(bytes.substr(next++, 1));
  }
  for (std::size_t turn = 0; complete && inPlace.awaitingBody(); ++turn) {
    const std::size_t atMost =
        sizes.empty() ? bytes.size() : static_cast<uint8_t>(sizes[turn % sizes.size()]);
    const auto room = inPlace.bodySpace(atMost == 0 ? 1 : atMost);
    require(!room.empty() && room.size() <= std::max<std::size_t>(atMost, 1));
    const std::string_view piece = bytes.substr(next, room.size());
    std::copy(piece.begin(), piece.end(), room.begin());
    next += piece.size();
    complete = inPlace.bodyReceived(piece.size());
    if (piece.empty()) break;  // every byte is in and the body is still short
  }
  if (!complete) {
    require(!outcome && outcome.error() == complete.error());
  } else if (*complete) {
    require(outcome && *outcome && inPlace.takeRequest() == **outcome);
  } else {
    require(outcome && !*outcome);
  }
  return 0;
}
