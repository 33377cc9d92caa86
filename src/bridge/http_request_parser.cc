#include "bridge/http_request_parser.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "platform/decimal.h"
#include "platform/heap.h"
#include "platform/text.h"

namespace mevaro {

namespace {

constexpr std::string_view kTerminator = "\r\n\r\n";
constexpr std::string_view kLineBreak = "\r\n";

struct ParsedHead {
  BridgeHTTPRequest request;  // without body
  std::int64_t bodyLength = 0;
};

// The first offset at which CR LF CR LF could still begin, given that `bytes` does not
// contain it: the start of the longest tail that is a prefix of the terminator.
std::size_t earliestTerminatorStart(std::string_view bytes) {
  for (std::size_t tail = kTerminator.size() - 1; tail > 0; --tail) {
    if (bytes.size() >= tail && bytes.substr(bytes.size() - tail) == kTerminator.substr(0, tail)) {
      return bytes.size() - tail;
    }
  }
  return bytes.size();
}

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Case mapping of ASCII text needs no Unicode tables; most requests are all ASCII.
std::string upperCase(std::string_view s) {
  return isASCII(s) ? text::asciiUpper(s) : text::upper(s);
}
std::string lowerCase(std::string_view s) {
  return isASCII(s) ? text::asciiLower(s) : text::lower(s);
}

Result<ParsedHead, BridgeHTTPParseError> parseHead(std::string_view section) {
  // Everything below works on repaired text, so it may assume valid UTF-8.
  const std::string repaired = text::repairUTF8(section);
  const std::string_view all = repaired;

  std::size_t lineEnd = all.find(kLineBreak);
  const std::string_view requestLine = all.substr(0, lineEnd);
  const auto pieces = text::splitDroppingEmpty(requestLine, ' ');
  if (pieces.size() != 3 || !pieces[2].starts_with("HTTP/1.")) {
    return makeUnexpected(BridgeHTTPParseError::malformedRequestLine);
  }

  ParsedHead head;
  head.request.method = upperCase(pieces[0]);
  // Only the text before the query counts. A target made only of "?" characters keeps
  // itself, which no route matches.
  const auto pathPieces = text::splitDroppingEmpty(pieces[1], '?', 2);
  head.request.path = std::string(pathPieces.empty() ? pieces[1] : pathPieces[0]);

  // No header line is empty: two CR LFs in a row would have ended the section there.
  while (lineEnd != std::string_view::npos) {
    const std::size_t lineStart = lineEnd + kLineBreak.size();
    lineEnd = all.find(kLineBreak, lineStart);
    const std::string_view line = all.substr(lineStart, lineEnd - lineStart);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      return makeUnexpected(BridgeHTTPParseError::malformedHeader);
    }
    const std::string_view name = text::whitespaceTrimmedView(line.substr(0, colon));
    if (name.empty()) return makeUnexpected(BridgeHTTPParseError::malformedHeader);
    head.request.headers.insert_or_assign(
        lowerCase(name), std::string(text::whitespaceTrimmedView(line.substr(colon + 1))));
  }

  const auto contentLength = head.request.headers.find("content-length");
  if (contentLength != head.request.headers.end()) {
    const auto value = parseSignedDecimal(contentLength->second);
    if (!value || *value < 0) return makeUnexpected(BridgeHTTPParseError::invalidContentLength);
    head.bodyLength = *value;
  }
  return head;
}

}  // namespace

Result<std::optional<BridgeHTTPRequest>, BridgeHTTPParseError> BridgeHTTPRequestParser::append(
    std::string_view data) {
  const auto complete = appendBytes(data);
  if (!complete) return makeUnexpected(complete.error());
  if (!*complete) return std::nullopt;
  return request_;
}

BridgeHTTPRequest BridgeHTTPRequestParser::takeRequest() {
  assert(request_ && request_->body.size() == bodyLength_);
  return std::move(*request_);
}

Result<bool, BridgeHTTPParseError> BridgeHTTPRequestParser::appendBytes(std::string_view data) {
  if (error_) return makeUnexpected(*error_);
  const auto fail = [this](BridgeHTTPParseError error) {
    error_ = error;
    return makeUnexpected(error);
  };

  if (!request_) {
    // Buffer no more than an acceptable header section and its terminator could fill; the
    // rest of a large piece goes straight into the body below, copied once.
    const std::size_t capacity = maximumHeaderBytes + kTerminator.size();
    const std::size_t take = std::min(data.size(), capacity - buffer_.size());
    buffer_.append(data.substr(0, take));
    data.remove_prefix(take);

    // Bytes already searched are not searched again, except the last three, which may
    // start a terminator completed by the new bytes. Byte-by-byte delivery stays linear.
    const std::size_t from =
        searchedUpTo_ >= kTerminator.size() - 1 ? searchedUpTo_ - (kTerminator.size() - 1) : 0;
    const std::size_t found = std::string_view(buffer_).find(kTerminator, from);
    if (found == std::string_view::npos) {
      searchedUpTo_ = buffer_.size();
      // Waiting while the terminator could still begin at or before the limit keeps the
      // verdict independent of how the bytes were split.
      if (buffer_.size() > maximumHeaderBytes &&
          earliestTerminatorStart(buffer_) > maximumHeaderBytes) {
        return fail(BridgeHTTPParseError::headersTooLarge);
      }
      return false;
    }
    // Unreachable while the buffer is capped as above; kept so the limit holds on its own.
    if (found > maximumHeaderBytes) return fail(BridgeHTTPParseError::headersTooLarge);

    auto head = parseHead(std::string_view(buffer_).substr(0, found));
    if (!head) return fail(head.error());
    // The body limit is checked before any body byte is awaited.
    if (static_cast<std::uint64_t>(head->bodyLength) > maximumBodyBytes) {
      return fail(BridgeHTTPParseError::bodyTooLarge);
    }
    bodyLength_ = static_cast<std::size_t>(head->bodyLength);
    request_ = std::move(head->request);
    request_->body.reserve(bodyLength_);
    // Written once, front to back: a body of megabytes fills large pages, not 4 KiB ones.
    heap::preferLargePages(request_->body.data(), bodyLength_);
    const std::string_view early = std::string_view(buffer_).substr(found + kTerminator.size());
    request_->body.append(early.substr(0, bodyLength_));
    std::string().swap(buffer_);
  }

  // Bytes after the body are never looked at, so they are not stored either.
  std::string& body = request_->body;
  body.append(data.substr(0, bodyLength_ - body.size()));
  bodyReceived_ = body.size();
  return body.size() == bodyLength_;
}

std::span<char> BridgeHTTPRequestParser::bodySpace(std::size_t atMost) {
  assert(awaitingBody() && request_->body.size() == bodyReceived_);
  std::string& body = request_->body;
  // Within the capacity reserved for the whole body, so growing never moves it.
  const std::size_t room = std::min(atMost, bodyLength_ - bodyReceived_);
  body.resize(bodyReceived_ + room);
  return {body.data() + bodyReceived_, room};
}

Result<bool, BridgeHTTPParseError> BridgeHTTPRequestParser::bodyReceived(std::size_t bytes) {
  assert(awaitingBody() && bodyReceived_ + bytes <= request_->body.size());
  bodyReceived_ += bytes;
  request_->body.resize(bodyReceived_);
  return bodyReceived_ == bodyLength_;
}

}  // namespace mevaro
