/*
 * Reads a dotted decimal of up to three non-negative pieces into a SystemVersion, and reads the
 * running GNU C library's version through the same parser, falling back to 0.0.0.
 */
#include "update/feed/system_version.h"

#include <gnu/libc-version.h>

#include <algorithm>
#include <array>

#include "platform/decimal.h"

namespace mevaro {

std::optional<SystemVersion> parseSystemVersion(std::string_view text) {
  std::array<std::int64_t, 3> numbers{};
  std::size_t count = 0;
  while (true) {
    if (count == numbers.size()) return std::nullopt;
    const auto dot = text.find('.');
    const std::string_view piece = text.substr(0, dot);
    const bool ascii = std::all_of(piece.begin(), piece.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const auto value = ascii ? parseSignedDecimal(piece) : std::nullopt;
    if (!value || *value < 0) return std::nullopt;
    numbers[count++] = *value;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  // Pieces never read stay 0 from the value-initialised array: "2.36" gives 2.36.0.
  return SystemVersion{numbers[0], numbers[1], numbers[2]};
}

SystemVersion runningSystemVersion() {
  const char* version = gnu_get_libc_version();
  if (version == nullptr) return {};
  return parseSystemVersion(version).value_or(SystemVersion{});
}

}  // namespace mevaro
