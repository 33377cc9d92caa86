#pragma once

#include <tl/expected.hpp>

namespace mevaro {

// The one result type of the project. Only what std::expected also offers is used, so the
// alias can switch to it once the toolchain has it.
template <typename T, typename E>
using Result = tl::expected<T, E>;

template <typename E>
using Unexpected = tl::unexpected<E>;

template <typename E>
[[nodiscard]] Unexpected<std::decay_t<E>> makeUnexpected(E&& error) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace mevaro
