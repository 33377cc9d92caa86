#include "platform/decimal.h"

#include <charconv>
#include <system_error>

namespace mevaro {

std::optional<std::int64_t> parseSignedDecimal(std::string_view text) {
  // from_chars takes "-" but not "+"; after a "+" a digit must follow, so "+-1" fails.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace mevaro
