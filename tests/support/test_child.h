#pragma once

// The helper program of the process tests (tests/fixtures/test_child.cc lists its modes).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace mevaro::testing {

inline std::filesystem::path testChildPath() {
  return std::filesystem::path(MEVARO_BINARY_DIR) / "bin" / "mevaro_test_child";
}

// Waits up to 5 s until the helper has written its --pid-file; 0 when it never does.
inline pid_t waitForPidFile(const std::filesystem::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

}  // namespace mevaro::testing
