#pragma once

// Bytes from the kernel's cryptographically secure random source.

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <vector>

#include "platform/result.h"

namespace mevaro {

// `count` bytes from getrandom(2), waiting until the kernel's pool is initialised. Fails with
// the system's error when the source cannot deliver; there is deliberately no weaker
// fallback. Any thread.
[[nodiscard]] Result<std::vector<std::uint8_t>, std::error_code> secureRandomBytes(
    std::size_t count);

}  // namespace mevaro
