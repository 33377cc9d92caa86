#pragma once

// Running one of the system's command-line tools (the image tools, the relaunch shell) and
// what such a run gives back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "update/bridge_update_error.h"

namespace mevaro {

struct ProcessResult {
  // How much of each output runTool keeps: the first 4 MiB.
  static constexpr std::size_t capturedBytes = std::size_t{4} << 20;

  std::int32_t status = 0;  // the exit code, or the number of the signal that ended the tool
  std::string output;       // standard output (its first capturedBytes)
  std::string error;        // standard error (its first capturedBytes)

  // `error` as UTF-8 (invalid sequences become U+FFFD) without white space and line breaks
  // at either end; "exit status " and the status when that leaves nothing.
  std::string errorText() const;

  friend bool operator==(const ProcessResult&, const ProcessResult&) = default;
};

// Runs the tool at `executable` with `arguments` to its end (runChild, process/
// child_process.h): standard input empty, both outputs captured at once (so neither pipe can
// stall it), the bridge's environment and working directory, no other descriptor of the
// bridge, default signal dispositions. After `timeout` the tool gets SIGTERM and, 2 seconds
// later, SIGKILL; it then yields a result with its non-zero status, never an error. A tool
// may leave a daemon behind (the FUSE driver does): only the tool's own process is waited
// for and signalled, and its outputs are read until the daemon lets go of them or for 1
// second more. Fails with the system's error when the tool cannot be started or its end
// cannot be collected. Blocks the calling thread.
[[nodiscard]] Result<ProcessResult, BridgeSystemError> runTool(
    const std::filesystem::path& executable, const std::vector<std::string>& arguments,
    std::chrono::duration<double> timeout);

// Something that runs a tool the way runTool does, with a time limit of its own choosing;
// tests put recording fakes in its place.
using ToolRunner = std::function<Result<ProcessResult, BridgeSystemError>(
    const std::filesystem::path& executable, const std::vector<std::string>& arguments)>;

// runTool with a fixed time limit.
ToolRunner toolRunner(std::chrono::duration<double> timeout);

// Starts `program` with `arguments` in a session of its own that no signal to the bridge's
// group reaches, to run on by itself and outlive the bridge (spawnDetached,
// process/direct_spawn.h). It inherits the bridge's standard input, output and error. Returns
// once the program runs; the system's error, with the program's path, when it cannot be
// started or executed.
[[nodiscard]] Result<void, BridgeSystemError> startDetached(
    const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace mevaro
