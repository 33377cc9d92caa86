/*
 * Turns bytes into lower-case hex by looking up each nibble, high first: 0xA7 gives "a7".
 */
#include "platform/hex.h"

namespace mevaro {

std::string lowerHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

}  // namespace mevaro
