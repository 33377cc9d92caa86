#include "process/supervisor_loops.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include "process/proc_scanner.h"
#include "process/raw_system_call.h"
#include "process/supervisor_process.h"

namespace mevaro::supervisor {

namespace {

constexpr const char* kOwnChildren = "thread-self/children";
constexpr int kMaxListed = 4096;

// Sends `signalNumber` to the program's group (while the program is unreaped its group id
// cannot be reused) and to every descendant, however far it moved from the group. Our own
// children can be collected by no one else; a deeper process is signalled through a pidfd,
// and only if it still has the parent it was found under.
void signalEveryDescendant(const ProcScanner& proc, long program, int signalNumber) {
  sys(SYS_kill, -program, signalNumber);
  long listed[kMaxListed];
  int head = 0;
  int tail = 0;
  auto ownChild = [&](long pid) {
    sys(SYS_kill, pid, signalNumber);
    if (tail < kMaxListed) listed[tail++] = pid;
  };
  proc.forEachNumberIn(kOwnChildren, ownChild);
  while (head < tail) {
    const long parent = listed[head++];
    auto deeper = [&](long pid) {
      const long pidfd = sys(SYS_pidfd_open, pid, 0);
      if (pidfd < 0) return;
      if (proc.parentOf(pid) == parent) {
        sys(SYS_pidfd_send_signal, pidfd, signalNumber, 0, 0);
        if (tail < kMaxListed) listed[tail++] = pid;
      }
      sys(SYS_close, pidfd);
    };
    proc.forEachChild(parent, deeper);
  }
}

// Ends every descendant with SIGKILL and collects them all, then exits. A descendant whose
// parent dies becomes our child (we are a child subreaper), so killing our children until
// none is left reaches every level.
[[noreturn]] void finishAll(const ProcScanner& proc, long program) {
  signalEveryDescendant(proc, program, SIGKILL);
  auto kill = [](long pid) { sys(SYS_kill, pid, SIGKILL); };
  for (;;) {
    const bool listed = proc.forEachNumberIn(kOwnChildren, kill);
    siginfo_t info;
    info.si_pid = 0;
    // Without the list of children a live one could not be found again: collect only the
    // dead then, rather than wait for ever.
    const long result =
        sys(SYS_waitid, P_ALL, 0, &info, WEXITED | __WALL | (listed ? 0 : WNOHANG), 0);
    if (result == -EINTR) continue;
    if (result < 0 || (!listed && info.si_pid == 0)) break;
  }
  exitNow(0);
}

// Collects every ended child but the program, which stays unreaped to hold its group id.
// Answers whether any other child is left (true too when the children cannot be listed).
// `childrenList`: the list of our children kept open, or -1 to open it here.
bool collectOrphans(const ProcScanner& proc, long program, long childrenList) {
  bool othersLeft = false;
  auto collect = [&](long pid) {
    if (pid == program) return;
    siginfo_t info;
    info.si_pid = 0;
    sys(SYS_waitid, P_PID, pid, &info, WEXITED | WNOHANG | __WALL, 0);
    if (info.si_pid != pid) othersLeft = true;
  };
  if (childrenList >= 0) {
    ProcScanner::forEachNumberAt(childrenList, collect);
    return othersLeft;
  }
  return !proc.forEachNumberIn(kOwnChildren, collect) || othersLeft;
}

// Waits until the control socket (fds[0]) or the child signals (fds[1]) have news; answers
// ppoll's result.
long waitForNews(long control, long children, pollfd (&fds)[2]) {
  fds[0].fd = static_cast<int>(control);
  fds[0].events = POLLIN;
  fds[0].revents = 0;
  fds[1].fd = static_cast<int>(children);
  fds[1].events = POLLIN;
  fds[1].revents = 0;
  return sys(SYS_ppoll, fds, 2, 0, 0, 0);
}

void drainChildSignals(long children) {
  signalfd_siginfo drained[4];
  while (sys(SYS_read, children, drained, sizeof drained) > 0) {
  }
}

}  // namespace

void sendToBridge(long control, std::int32_t kind, std::int32_t value) {
  const Message message{kind, value};
  while (sys(SYS_sendto, control, &message, sizeof message, MSG_NOSIGNAL, 0) == -EINTR) {
  }
}

void watchProgramOnly(long control, long children, long program) {
  for (;;) {
    pollfd fds[2];
    const long ready = waitForNews(control, children, fds);
    if (ready == -EINTR) continue;
    bool kill = ready < 0;
    if (!kill && fds[0].revents != 0) {
      Message message;
      const long count = sys(SYS_read, control, &message, sizeof message);
      if (count == -EINTR || count == -EAGAIN) continue;
      if (count == sizeof message && message.kind == signalAll) {
        // Unreaped until the end, so the pid still names the program.
        sys(SYS_kill, program, message.value);
      } else {
        kill = true;  // asked to finish, or the bridge is gone
      }
    }
    if (kill) sys(SYS_kill, program, SIGKILL);
    if (fds[1].revents != 0) drainChildSignals(children);
    siginfo_t info;
    info.si_pid = 0;
    const long waited =
        sys(SYS_waitid, P_PID, program, &info, WEXITED | __WALL | (kill ? 0 : WNOHANG), 0);
    if (waited == 0 && info.si_pid == program) exitNow(info.si_status & 0xff);
    if (waited < 0 && waited != -EINTR) exitNow(0);
  }
}

void watchRun(long control, long children, long program) {
  const ProcScanner proc("/proc");
  // Opened once, now that the program runs and the bridge has been told: when the program
  // ends, its run then ends without a path lookup in /proc, the dearer part of reading the
  // list. Should the open fail, each look opens the list anew.
  const long childrenList = proc.open(kOwnChildren);

  // Once the program has ended and left nothing alive, the supervisor collects it and exits
  // with its status (the bridge needs no more than that, and the run ends without waiting
  // for a reply); while descendants live on, it reports the status and stays.
  bool exitReported = false;
  for (;;) {
    pollfd fds[2];
    const long ready = waitForNews(control, children, fds);
    if (ready == -EINTR) continue;
    if (ready < 0) finishAll(proc, program);
    if (fds[1].revents != 0) {
      drainChildSignals(children);
      siginfo_t info;
      info.si_pid = 0;
      // WNOWAIT: the program stays unreaped, so its group id stays ours until the end.
      sys(SYS_waitid, P_PID, program, &info, WEXITED | WNOHANG | WNOWAIT | __WALL, 0);
      const bool programEnded = info.si_pid == program;
      const bool othersLeft = collectOrphans(proc, program, childrenList);
      if (programEnded && !othersLeft) {
        sys(SYS_waitid, P_PID, program, &info, WEXITED | __WALL, 0);
        exitNow(info.si_status & 0xff);
      }
      if (programEnded && !exitReported) {
        sendToBridge(control, exited, info.si_status);
        exitReported = true;
      }
    }
    if (fds[0].revents != 0) {
      Message message;
      const long count = sys(SYS_read, control, &message, sizeof message);
      if (count == -EINTR || count == -EAGAIN) continue;
      // The bridge asked to finish, or it is gone.
      if (count != sizeof message || message.kind == finish) finishAll(proc, program);
      if (message.kind == signalAll) signalEveryDescendant(proc, program, message.value);
    }
  }
}

}  // namespace mevaro::supervisor
