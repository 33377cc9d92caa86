#pragma once

// A web address as RFC 3986 writes it: an absolute URL or a relative reference. Parsing is
// strict and changes nothing: a text with characters a URL cannot hold (spaces, controls,
// non-ASCII, quotes, angle brackets, braces, backslashes, a second "#"), a malformed percent
// escape, a bad scheme or port is not a URL at all. Components keep their escapes as written;
// the host is never decoded, so "%2e" in a host stays three characters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mevaro {

struct WebURL {
  std::string text;  // exactly as given; also what the URL encodes back to

  std::optional<std::string> scheme;    // without ":", as written
  std::optional<std::string> user;      // present when the authority has "@" (may be empty)
  std::optional<std::string> password;  // present when the user information has ":"
  std::optional<std::string> host;      // present when there is an authority (may be empty)
  std::optional<std::int64_t> port;     // present when written with digits (0 to 65535)
  std::string path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // Nothing when `text` is not a URL or relative reference (see above).
  static std::optional<WebURL> parse(std::string_view text);

  friend bool operator==(const WebURL&, const WebURL&) = default;
};

}  // namespace mevaro
