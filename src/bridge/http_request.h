#pragma once

// One parsed HTTP request of the bridge's dialect: one request per connection, the body
// delimited by Content-Length only.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mevaro {

struct BridgeHTTPRequest {
  std::string method;                          // upper case
  std::string path;                            // the target without its query part
  std::map<std::string, std::string> headers;  // lower-case names, values trimmed
  std::string body;                            // exactly Content-Length bytes

  // The value of the field whose lower-cased name equals `name` lower-cased, or nothing.
  std::optional<std::string> header(std::string_view name) const;
  // The credential of an Authorization field of the bearer scheme (scheme matched without
  // regard to case), trimmed; nothing when absent, of another scheme, or empty.
  std::optional<std::string> bearerToken() const;

  friend bool operator==(const BridgeHTTPRequest&, const BridgeHTTPRequest&) = default;
};

}  // namespace mevaro
