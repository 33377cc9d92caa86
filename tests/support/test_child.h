#pragma once

// The helper program of the process tests (tests/fixtures/test_child.cc lists its modes).

#include <filesystem>

namespace mevaro::testing {

inline std::filesystem::path testChildPath() {
  return std::filesystem::path(MEVARO_BINARY_DIR) / "bin" / "mevaro_test_child";
}

}  // namespace mevaro::testing
