#pragma once

// One HTTP response; every response closes the connection.

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace mevaro {

struct BridgeHTTPResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // written in order, case kept
  std::string body;

  // The status line, the caller's headers, then Content-Length and Connection: close,
  // every line ending in CR LF, a blank line, and the body.
  std::string serialized() const;

  // "OK", "Not Found", ...; "Status 499" for codes without a phrase.
  static std::string reasonPhrase(int status);

  // A JSON response: Content-Type "application/json; charset=utf-8" and `object` as
  // compact JSON with sorted keys. An object that cannot be serialised (invalid UTF-8)
  // gives an empty body with the status unchanged.
  static BridgeHTTPResponse json(int status, const nlohmann::json& object);

  friend bool operator==(const BridgeHTTPResponse&, const BridgeHTTPResponse&) = default;
};

}  // namespace mevaro
