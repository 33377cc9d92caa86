#pragma once

// The helper program of the process tests (tests/fixtures/test_child.cc lists its modes).

#include <sys/types.h>

#include <chrono>
#include <filesystem>

#include "support/eventually.h"
#include "support/process_files.h"

namespace mevaro::testing {

inline std::filesystem::path testChildPath() {
  return std::filesystem::path(MEVARO_BINARY_DIR) / "bin" / "mevaro_test_child";
}

// Waits up to 5 s until the helper has written its --pid-file; 0 when it never does.
inline pid_t waitForPidFile(const std::filesystem::path& file) {
  pid_t pid = 0;
  eventually(
      [&] {
        pid = recordedPid(file);
        return pid > 0;
      },
      std::chrono::seconds(5), std::chrono::milliseconds(5));
  return pid > 0 ? pid : 0;
}

}  // namespace mevaro::testing
