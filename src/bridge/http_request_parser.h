#pragma once

// The incremental parser of one connection's request. Pure: no I/O, no clock.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/http_request.h"
#include "platform/result.h"

namespace mevaro {

enum class BridgeHTTPParseError {
  malformedRequestLine,
  malformedHeader,
  headersTooLarge,  // the header section exceeds maximumHeaderBytes
  bodyTooLarge,     // Content-Length exceeds maximumBodyBytes
  invalidContentLength,
};

class BridgeHTTPRequestParser {
 public:
  static constexpr std::size_t maximumHeaderBytes = 65'536;
  static constexpr std::size_t maximumBodyBytes = 16'777'216;

  // Adds received bytes. Returns the complete request once the header section and the
  // whole body are in, nothing while more bytes are needed, or the error. After an error
  // the parser must not be used again (a further call reports the same error). A further
  // call after completion returns the same request again; bytes after the body are never
  // looked at. The parser keeps the completed request, so each returned request is a copy:
  // drop the parser once the request is taken to free its body.
  //
  // The result does not depend on how the bytes were split: headersTooLarge is raised only
  // once no CR LF CR LF can begin within the first maximumHeaderBytes bytes.
  [[nodiscard]] Result<std::optional<BridgeHTTPRequest>, BridgeHTTPParseError> append(
      std::string_view data);

  // append() for a caller that takes the request once: reports whether it is complete instead
  // of returning a copy, and takeRequest() then moves it out, so a body of up to 16 MiB is
  // never copied (a server's I/O thread must not stall on that). Same results and errors.
  [[nodiscard]] Result<bool, BridgeHTTPParseError> appendBytes(std::string_view data);
  // The completed request, moved out; only after appendBytes() reported completion. The
  // parser must not be used afterwards.
  BridgeHTTPRequest takeRequest();

  // Receiving the body in place: once the header section is parsed, a caller that does its
  // own reading can receive the body straight into it instead of passing the bytes through
  // appendBytes(), which copies them. awaitingBody() says whether body bytes are still to
  // come (the header section is in, the body incomplete, no error). bodySpace() then makes
  // room for at most `atMost` of them, never beyond Content-Length, so nothing after the body
  // is ever read into it, and returns that room (zero-filled; not empty while awaitingBody()).
  // bodyReceived(n) must be the next call on the parser: it keeps the first n bytes of the
  // room as the body's next bytes (n at most the room's size; 0 keeps none), drops the rest
  // of the room, and reports completion like appendBytes(). Both only while awaitingBody().
  bool awaitingBody() const { return !error_ && request_ && bodyReceived_ < bodyLength_; }
  std::span<char> bodySpace(std::size_t atMost);
  [[nodiscard]] Result<bool, BridgeHTTPParseError> bodyReceived(std::size_t bytes);

  // The request line and header fields, with an empty body, once the header section has been
  // parsed; nothing before that. Lets a server judge the credentials before the body is in.
  std::optional<BridgeHTTPRequest> head() const {
    if (!request_) return std::nullopt;
    return BridgeHTTPRequest{request_->method, request_->path, request_->headers, {}};
  }

 private:
  // Header bytes received so far; emptied once the header section has been parsed. It never
  // holds more than the largest header section plus its terminator.
  std::string buffer_;
  std::size_t searchedUpTo_ = 0;  // bytes of buffer_ already searched for CR LF CR LF
  // Present once the header section has been parsed; its body fills up to bodyLength_.
  std::optional<BridgeHTTPRequest> request_;
  std::size_t bodyLength_ = 0;
  // Body bytes received; request_->body is longer only while a bodySpace() room is out.
  std::size_t bodyReceived_ = 0;
  std::optional<BridgeHTTPParseError> error_;  // once set, every later call reports it
};

}  // namespace mevaro
