#include "platform/line_breaks.h"

#include <cstddef>

namespace mevaro {

namespace {

// The length in bytes of the line break that starts at `i`, or 0 if none does. Only whole
// UTF-8 sequences are recognised, so a stray continuation byte 0x85 is not a next-line.
std::size_t breakLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t at) {
    return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
  };
  switch (byte(i)) {
    case 0x0D:
      return byte(i + 1) == 0x0A ? 2 : 1;
    case 0x0A:
    case 0x0B:
    case 0x0C:
      return 1;
    case 0xC2:
      return byte(i + 1) == 0x85 ? 2 : 0;
    case 0xE2:
      return byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9) ? 3 : 0;
    default:
      return 0;
  }
}

}  // namespace

std::vector<std::string_view> splitAtLineBreaks(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = breakLength(text, i);
    if (length == 0) {
      ++i;
      continue;
    }
    lines.push_back(text.substr(start, i - start));
    i += length;
    start = i;
  }
  lines.push_back(text.substr(start));
  return lines;
}

}  // namespace mevaro
