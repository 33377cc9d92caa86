#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mevaro {

// Each byte as two lower-case hexadecimal digits, in order, without separators.
std::string lowerHex(std::span<const std::uint8_t> bytes);

// The value of one hexadecimal digit of either case, or -1 when `c` is none.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace mevaro
