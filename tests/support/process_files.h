#pragma once

// Small helpers for tests that run real processes and read what they recorded.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/process_state.h"
#include "support/eventually.h"
#include "support/files.h"

namespace mevaro::testing {

// True when no process `pid` exists or it is a zombie (it has ended, not yet collected).
inline bool hasEnded(pid_t pid) { return processHasEnded(pid); }

// True once the process is gone or a zombie, waiting at most two seconds.
inline bool processEnds(pid_t pid) {
  if (pid <= 0) return false;
  return eventually([pid] { return hasEnded(pid); }, std::chrono::seconds(2),
                    std::chrono::milliseconds(20));
}

// The process id written as text to `file`, or -1 when it holds none.
inline pid_t recordedPid(const std::filesystem::path& file) {
  const std::string text = readFile(file);
  try {
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace mevaro::testing
