/*
 * Flattens outside text onto one line and shortens it by whole grapheme clusters, so the ellipsis
 * never splits a character.
 */
#include "interface/display_text.h"

#include <vector>

#include "platform/text.h"

namespace mevaro {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string displayText(std::string_view text, std::size_t maxGraphemes, Elision elision) {
  std::u32string scalars = text::toScalars(text);
  for (char32_t& c : scalars) {
    if (text::isControl(c) || isLineBreak(c)) c = U' ';
  }
  std::string clean = text::fromScalars(scalars);
  const std::vector<std::size_t> bounds = text::graphemeBoundaries(clean);
  // The boundaries include both ends of the text, so n graphemes give n + 1 entries.
  const std::size_t count = bounds.size() - 1;
  if (count <= maxGraphemes || maxGraphemes == 0) return clean;

  const std::size_t kept = maxGraphemes - 1;  // one place for the ellipsis
  if (elision == Elision::end) {
    return clean.substr(0, bounds[kept]) + std::string(kEllipsis);
  }
  // For the 8 graphemes "abcdefgh" and maxGraphemes 5, kept is 4, head 2 and tail 2, giving
  // "ab…gh"; with Elision::end the result is "abcd…".
  const std::size_t head = kept / 2;
  const std::size_t tail = kept - head;
  return clean.substr(0, bounds[head]) + std::string(kEllipsis) +
         clean.substr(bounds[count - tail]);
}

}  // namespace mevaro
