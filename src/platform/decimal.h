#pragma once

// Reading integers written in decimal, as people and file formats write them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace mevaro {

// The value of `text` when it is exactly a base-10 integer with at most one leading "+" or
// "-" that fits in 64 bits: ASCII digits only, no spaces, nothing before or after. Nothing
// otherwise ("", "+", "1 ", "0x1", "+-1", "9223372036854775808").
std::optional<std::int64_t> parseSignedDecimal(std::string_view text);

}  // namespace mevaro
