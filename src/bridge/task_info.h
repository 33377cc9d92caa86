#pragma once

// The description of a running analysis that the Mevaro app sends in the optional
// "X-Mevaro-Task" header: URL-safe Base64 (no padding) of a small JSON object. A header that
// fails any check is ignored, never answered with an error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mevaro {

struct BridgeTaskInfo {
  std::optional<std::string> title;  // cleaned: 1 to 120 characters, one line
  std::optional<std::int64_t> part;  // present exactly when partCount is; 1 <= part <= partCount
  std::optional<std::int64_t> partCount;  // 1 to 999

  // Decodes a header value; nothing for a missing or invalid header.
  static std::optional<BridgeTaskInfo> fromHeaderValue(const std::optional<std::string>& value);
  // Control and separator characters become spaces, white-space runs collapse to single
  // spaces, and more than 120 grapheme clusters are cut to 119 and "…".
  static std::optional<std::string> cleanedTitle(const std::optional<std::string>& title);

  friend bool operator==(const BridgeTaskInfo&, const BridgeTaskInfo&) = default;
};

}  // namespace mevaro
