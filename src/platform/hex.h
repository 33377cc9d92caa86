#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace mevaro {

// Each byte as two lower-case hexadecimal digits, in order, without separators.
std::string lowerHex(std::span<const std::uint8_t> bytes);

}  // namespace mevaro
