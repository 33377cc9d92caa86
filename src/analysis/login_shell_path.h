#pragma once

// The PATH of the user's login shell. Started from the desktop, the bridge has the short
// default PATH; the folders the user's shell start-up files add (a version manager, a
// language's package folder) are only known by running that shell. The bridge does so the
// way editors started from a desktop do: once at start and again when the user asks to check
// the tools, off the main thread and never for a request, with a time limit, as an
// interactive login shell in a session of its own (so it cannot take over a terminal) that
// prints its PATH between two markers. Its standard input is empty: a start-up file that asks
// for input reads its end. Nothing of a prompt, a token or a tool passes through it.
//
// The directories read are searched after the fixed install places and PATH
// (AnalysisExecutableResolver::candidates).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_command.h"

namespace mevaro {

class LoginShellSearchPath {
 public:
  // How long the shell may take before its whole tree is ended.
  static constexpr std::chrono::seconds timeLimit{5};

  // The user's shell: $SHELL when it names an executable file by an absolute path, else the
  // shell of the user's password database entry when that does; nothing otherwise.
  static std::optional<std::filesystem::path> userShell();

  // The command that runs `shell` as an interactive login shell printing its PATH between
  // the markers, in a session of its own when /usr/bin/setsid exists, in the home directory.
  // fish, zsh, bash, dash, ksh and sh take -i -l -c; csh and tcsh, which refuse -l beside
  // other options, take -i -c.
  static AnalysisCommand command(const std::filesystem::path& shell,
                                 std::chrono::duration<double> limit = timeLimit);

  // The absolute directories of the PATH printed between the last begin marker and the end
  // marker after it, in order and without duplicates; empty when the markers are missing.
  // Start-up files may print anything before or after.
  static std::vector<std::string> parse(std::string_view output);

  // Reads the login shell's PATH through `runner` (blocking for at most the limit and the
  // runner's grace period) and keeps it. A read that fails (no shell, time-out, no markers)
  // keeps what was kept before. Answers whether the kept directories changed. While a read
  // runs, another call answers false at once. Any thread.
  static bool refresh(AnalysisCommandRunning& runner,
                      std::optional<std::filesystem::path> shell = userShell(),
                      std::chrono::duration<double> limit = timeLimit);

  // The directories of the last successful read; empty before the first. Any thread.
  static std::vector<std::string> directories();

  // Forgets the kept directories (tests).
  static void reset();
};

}  // namespace mevaro
