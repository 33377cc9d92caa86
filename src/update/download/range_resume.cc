/*
 * Decides, from a response's status and Content-Range alone, whether a ranged request for the rest
 * of an image can be appended to the bytes already kept.
 */
#include "update/download/range_resume.h"

#include <string_view>

#include "platform/decimal.h"
#include "platform/text.h"

namespace mevaro {

namespace {

// A run of ASCII digits as a number; nothing for a sign, a space or an empty text.
std::optional<std::int64_t> digits(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return parseSignedDecimal(text);
}

bool isExactly(std::string_view range, std::int64_t first, std::int64_t last, std::int64_t size) {
  constexpr std::string_view unit = "bytes ";
  if (range.size() < unit.size() || text::asciiLower(range.substr(0, unit.size())) != unit) {
    return false;
  }
  range.remove_prefix(unit.size());
  const auto dash = range.find('-');
  const auto slash = range.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return false;
  }
  const auto start = digits(range.substr(0, dash));
  const auto end = digits(range.substr(dash + 1, slash - dash - 1));
  const std::string_view total = range.substr(slash + 1);
  if (!start || !end || *start != first || *end != last) return false;
  return total == "*" || digits(total) == size;
}

}  // namespace

RangeAnswer judgeRangeAnswer(std::int64_t offset, std::int64_t size, std::int64_t status,
                             const std::optional<std::string>& contentRange) {
  if (status == 200) return RangeAnswer::whole;
  if (status == 416) return RangeAnswer::startOver;
  if (status != 206) return RangeAnswer::other;
  // A 206 without a Content-Range, or with any other range, cannot be appended to the kept bytes,
  // so the image is asked for again from its start.
  if (!contentRange || !isExactly(*contentRange, offset, size - 1, size)) {
    return RangeAnswer::startOver;
  }
  return RangeAnswer::resume;
}

}  // namespace mevaro
