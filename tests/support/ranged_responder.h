#pragma once

// Serves one file as an HTTPS server that keeps byte ranges does, for tests and benchmarks of
// downloads that resume: "Range: bytes=N-" is answered with 206 and the bytes from N on, when
// an If-Range sent with it names the file's current tag; otherwise (no range, another tag,
// or ranges turned off) the whole file comes with 200. The body can be cut off after a number
// of bytes, as a network that breaks does: the headers promise the whole body, then the
// connection closes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/https_test_server.h"

namespace mevaro::testing {

struct RangedFile {
  std::string bytes;
  std::string tag = "\"v1\"";           // sent as ETag, expected in If-Range
  std::optional<std::size_t> cutAfter{};  // body bytes sent before the connection drops
  bool honoursRanges = true;

  // The first byte asked for, when the request asks for "bytes=N-" with a number N.
  static std::optional<std::size_t> rangeStart(const HttpsTestRequest& request) {
    const auto range = request.fields.find("range");
    constexpr std::string_view prefix = "bytes=";
    if (range == request.fields.end() || !range->second.starts_with(prefix) ||
        !range->second.ends_with("-")) {
      return std::nullopt;
    }
    const std::string number =
        range->second.substr(prefix.size(), range->second.size() - prefix.size() - 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    return static_cast<std::size_t>(std::stoull(number));
  }

  void respond(const HttpsTestRequest& request, HttpsTestConnection& connection) const {
    auto start = honoursRanges ? rangeStart(request) : std::nullopt;
    const auto ifRange = request.fields.find("if-range");
    if (start && ifRange != request.fields.end() && ifRange->second != tag) start.reset();
    std::string head;
    std::string_view body = bytes;
    if (start && *start < bytes.size()) {
      body.remove_prefix(*start);
      head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(*start) +
             "-" + std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()) + "\r\n";
    } else if (start) {
      connection.respond(416, "", {{"Content-Range", "bytes */" + std::to_string(bytes.size())}});
      return;
    } else {
      head = "HTTP/1.1 200 OK\r\n";
    }
    head += "ETag: " + tag +
            "\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n";
    if (!connection.send(head)) return;
    connection.send(cutAfter ? body.substr(0, std::min(*cutAfter, body.size())) : body);
  }
};

}  // namespace mevaro::testing
