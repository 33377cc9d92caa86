#pragma once

#include <cstddef>

namespace mevaro {

// The width in columns of the terminal `fd` writes to; `otherwise` when it is not a terminal
// or does not say.
std::size_t terminalColumns(int fd, std::size_t otherwise = 80);

}  // namespace mevaro
