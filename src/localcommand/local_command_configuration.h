#pragma once

// The settings of the local command: the user's own analysis program.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "localcommand/local_command_availability.h"
#include "localcommand/local_command_file_system.h"

namespace mevaro {

struct BridgeLocalCommandConfiguration {
  // Both ends included.
  struct TimeoutRange {
    std::int64_t lowerBound;
    std::int64_t upperBound;
    constexpr std::int64_t clamped(std::int64_t seconds) const {
      return std::clamp(seconds, lowerBound, upperBound);
    }
  };

  static constexpr std::int64_t defaultTimeoutSeconds = 600;
  // The default is also the longest limit a user can choose.
  static constexpr TimeoutRange timeoutRange{10, defaultTimeoutSeconds};

  // Absolute path of the program; kept without white space at either end by the store.
  std::string executablePath;
  // Passed to the program as they are: no shell, no quoting, no expansion.
  std::vector<std::string> arguments;
  // The time limit of one run. Every record the store returns or the settings form builds
  // holds a value inside timeoutRange (see timeoutRange.clamped).
  std::int64_t timeoutSeconds = defaultTimeoutSeconds;
  // The user has turned the local command on.
  bool isEnabled = false;

  // The argument list of the settings form's text, one argument per line. Lines break at
  // U+000A to U+000D, U+0085, U+2028 and U+2029 (CR LF is one break); lines that are empty or
  // hold only horizontal white space are dropped; every other line is kept exactly as typed,
  // leading and trailing spaces included.
  static std::vector<std::string> argumentsFromLines(std::string_view text);

  // The readiness of the command, first match wins: empty path → notSetUp; a path that does
  // not begin with "/" → notFound (there is no search along PATH); nothing at the path →
  // notFound; a directory, or a file the current user may not execute → notExecutable;
  // then ready when enabled, else disabled. The path is tested as stored, not trimmed.
  BridgeLocalCommandAvailability availability(
      const LocalCommandFileSystem& fileSystem = LocalCommandFileSystem::standard()) const;

  friend bool operator==(const BridgeLocalCommandConfiguration&,
                         const BridgeLocalCommandConfiguration&) = default;
};

}  // namespace mevaro
