#include "process/supervisor_process.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include "process/clone_sharing_memory.h"
#include "process/proc_scanner.h"
#include "process/raw_system_call.h"
#include "process/supervisor_loops.h"

namespace mevaro::supervisor {

namespace {

struct ProgramStart {
  const Launch* launch;
  volatile int error;
};

// The program's last steps before exec, in a vfork-like child of the supervisor.
int programMain(void* raw) {
  auto* start = static_cast<ProgramStart*>(raw);
  const Launch& launch = *start->launch;
  // Its own process group, so a signal to the group reaches everything it starts.
  long result = sys(SYS_setpgid, 0, 0);
  if (result == 0 && launch.directory != nullptr && launch.directory[0] != '\0') {
    result = sys(SYS_chdir, launch.directory);
  }
  if (result == 0 && launch.oomScoreAdjust != nullptr) {
    // Raising one's own score needs no privilege, so a failure here is a real fault of the
    // system (no /proc, say) and the start fails with it.
    const long fd = sys(SYS_openat, AT_FDCWD, "/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    result = fd < 0 ? fd : 0;
    if (fd >= 0) {
      long length = 0;
      while (launch.oomScoreAdjust[length] != '\0') ++length;
      const long written = sys(SYS_write, fd, launch.oomScoreAdjust, length);
      if (written < 0) result = written;
      if (written >= 0 && written != length) result = -EIO;
      sys(SYS_close, fd);
    }
  }
  if (result == 0) {
    const unsigned long none = 0;
    result = sys(SYS_rt_sigprocmask, SIG_SETMASK, &none, 0, sizeof none);
  }
  if (result == 0) result = sys(SYS_execve, launch.executable, launch.argv, launch.envp);
  start->error = static_cast<int>(-result);
  exitNow(127);
}

}  // namespace

int supervisorMain(void* raw) {
  const Launch& launch = *static_cast<const Launch*>(raw);
  // Signals stay blocked here for good (the bridge blocked them all before the clone). The
  // program must start with default dispositions: exec keeps ignored signals ignored, and a
  // signal caught between the program's unblocking and its exec would run a bridge handler
  // in it. Only the signals not already at their default need resetting, usually a handful
  // of 64; each reset is a system call, the dearest part of the supervisor's start.
  struct KernelSigaction {
    long handler;
    unsigned long flags;
    long restorer;
    unsigned long mask;
  };
  const KernelSigaction byDefault = {0, 0, 0, 0};
  const unsigned long notDefault = ProcScanner("/proc").signalsNotAtDefault("thread-self/status");
  for (int number = 1; number <= 64; ++number) {
    if (number != SIGKILL && number != SIGSTOP && (notDefault >> (number - 1) & 1UL) != 0) {
      sys(SYS_rt_sigaction, number, &byDefault, 0, sizeof byDefault.mask);
    }
  }

  // The program's pipes become 0, 1 and 2, the control socket 3; every other descriptor the
  // bridge had at the clone is closed, so no other run's pipe stays open here. All four
  // sources are above 2 (the bridge sees to it), so no dup3 meets its own target. Until the
  // control socket is in place, a failure is reported on the descriptor it came with.
  long control = launch.control;
  long failure = sys(SYS_dup3, launch.input, 0, 0);
  if (failure >= 0) failure = sys(SYS_dup3, launch.output, 1, 0);
  if (failure >= 0) failure = sys(SYS_dup3, launch.error, 2, 0);
  if (failure >= 0 && control != 3) {
    failure = sys(SYS_dup3, control, 3, O_CLOEXEC);
    if (failure >= 0) control = 3;
  }
  if (failure < 0) {
    sendToBridge(control, launchFailed, static_cast<std::int32_t>(-failure));
    exitNow(0);
  }
  // close_range needs Linux 5.9; before that, closing one by one up to a bound the bridge
  // never reaches in practice.
  if (sys(SYS_close_range, 4, ~0U, 0) != 0) {
    for (int fd = 4; fd < 4096; ++fd) sys(SYS_close, fd);
  }

  // As a child subreaper the supervisor inherits every descendant whose parent dies, so none
  // can slip out of the run's tree by double-forking.
  failure = launch.leaveDescendants ? 0 : sys(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  const unsigned long childSignal = 1UL << (SIGCHLD - 1);
  const long children = failure == 0 ? sys(SYS_signalfd4, -1, &childSignal, sizeof childSignal,
                                           SFD_CLOEXEC | SFD_NONBLOCK)
                                     : failure;
  if (children < 0) {
    sendToBridge(control, launchFailed, static_cast<std::int32_t>(-children));
    exitNow(0);
  }

  ProgramStart start{&launch, 0};
  const long program = cloneSharingMemory(CLONE_VM | CLONE_VFORK | SIGCHLD, launch.programStackTop,
                                          programMain, &start);
  if (program < 0 || start.error != 0) {
    if (program > 0) {
      siginfo_t info;
      sys(SYS_waitid, P_PID, program, &info, WEXITED | __WALL, 0);
    }
    sendToBridge(control, launchFailed,
                 static_cast<std::int32_t>(program < 0 ? -program : start.error));
    exitNow(0);
  }
  // `launch` may be gone once `started` is sent: what is still needed is copied first.
  const bool leaveDescendants = launch.leaveDescendants;
  for (int fd = 0; fd <= 2; ++fd) sys(SYS_close, fd);
  sendToBridge(control, started, static_cast<std::int32_t>(program));

  if (leaveDescendants) watchProgramOnly(control, children, program);
  watchRun(control, children, program);
}

}  // namespace mevaro::supervisor
