#include "bridge/http_request.h"

#include "platform/text.h"

namespace mevaro {

std::optional<std::string> BridgeHTTPRequest::header(std::string_view name) const {
  const auto it = headers.find(text::lower(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> BridgeHTTPRequest::bearerToken() const {
  const auto it = headers.find("authorization");
  if (it == headers.end()) return std::nullopt;
  // The credential is everything after the first run of spaces, so a token that itself
  // contains spaces survives whole.
  const auto pieces = text::splitDroppingEmpty(it->second, ' ', 2);
  if (pieces.size() != 2 || text::lower(pieces[0]) != "bearer") return std::nullopt;
  std::string token = text::trimWhitespace(pieces[1]);
  if (token.empty()) return std::nullopt;
  return token;
}

}  // namespace mevaro
