#pragma once

// Internal to the process runner. One run's supervisor: a small process between the bridge
// and the program that starts the program and is a child subreaper, so every descendant of
// the program stays in its tree even after leaving the program's process group and losing
// its parent. When the run ends, the supervisor ends every descendant with SIGKILL and
// collects them all; finish() returns only then. When the bridge itself ends, the
// supervisor notices its control socket closing and does the same.
//
// A program whose descendants are not the run's to end (`leaveDescendants`: a tool that
// starts a daemon) runs under a supervisor that is no subreaper: signals reach the program
// alone, and the supervisor exits as soon as the program has ended, leaving the rest be.
//
// The program sees what a direct start gives it: the bridge's environment (or the one given),
// its three pipes
// as descriptors 0 to 2 and nothing else, default signal dispositions, an empty signal mask
// and a process group of its own. Its oom_score_adj may be raised (see runOomScoreAdjust()),
// so under memory pressure the kernel ends a runaway tool before the bridge.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace mevaro {

class RunSupervisor {
 public:
  struct Program {
    const char* executable;  // absolute, or relative to the bridge's working directory
    char* const* argv;
    const char* directory;  // null or empty: the bridge's working directory
    int input;              // the program's ends of its three pipes
    int output;
    int error;
    const char* oomScoreAdjust = nullptr;  // written to the program's oom_score_adj; null: none
    bool leaveDescendants = false;         // see above
    char* const* environment = nullptr;    // NAME=value entries; null: the bridge's environment
  };

  // Starts the supervisor and the program; returns once the program runs. Failure: the errno
  // of the step that failed (the program's exec, working directory or oom score, the
  // supervisor's descriptors, stack or clone), EIO when the supervisor was killed before it
  // could report; then nothing of the attempt is left running. The program's ends of the
  // pipes may be closed by the caller once this returns.
  static Result<std::unique_ptr<RunSupervisor>, int> start(const Program& program);

  // Ends the program's tree and collects the supervisor, if finish() did not.
  ~RunSupervisor();
  RunSupervisor(const RunSupervisor&) = delete;
  RunSupervisor& operator=(const RunSupervisor&) = delete;

  // The program's pid, which is also its process group id.
  pid_t programPid() const { return programPid_; }

  // Readable when the supervisor has news; then takeExit() reads it.
  int eventFd() const { return control_->get(); }
  // The program's termination status (exit status, or the signal number after a death by
  // signal) once it has ended; nothing while it runs. -1 when the supervisor was killed.
  // Failure: the errno of waitid when the exited supervisor cannot be collected.
  [[nodiscard]] Result<std::optional<std::int32_t>, int> takeExit();

  // Sends `signalNumber` to the program's group and to every descendant of the program. Any
  // thread; a copy of signaller() does the same for as long as it is kept, and nothing once
  // the run has finished.
  void signalAll(int signalNumber) const;
  class Signaller {
   public:
    void operator()(int signalNumber) const;

   private:
    friend class RunSupervisor;
    std::shared_ptr<const UniqueFd> control_;
  };
  Signaller signaller() const;

  // Ends every descendant of the program with SIGKILL (with `leaveDescendants`: the program
  // alone), collects them and the program, and waits for the supervisor to exit. Blocks;
  // calling it again does nothing. Failure: the errno of waitid when the supervisor cannot
  // be collected.
  [[nodiscard]] Result<void, int> finish();

 private:
  RunSupervisor() = default;

  pid_t supervisorPid_ = 0;
  pid_t programPid_ = 0;
  std::shared_ptr<const UniqueFd> control_;
  char* stack_ = nullptr;
  bool collected_ = false;  // the supervisor has exited and been collected
  bool finished_ = false;
};

// The oom_score_adj every program gets: 500, or the bridge's own when that is higher.
const std::string& runOomScoreAdjust();

}  // namespace mevaro
