#include "process/supervisor_process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <type_traits>

#include "platform/hex.h"

#if !defined(__x86_64__)
#include <unistd.h>
#endif

namespace mevaro::supervisor {

namespace {

template <typename T>
long word(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<long>(value);
  } else {
    return static_cast<long>(value);
  }
}

// Why raw system calls: the supervisor shares the bridge's memory but is not one of its
// threads, so the C library's wrappers are off limits here (they write the calling thread's
// errno, may take the library's locks, and sanitizer interceptors would run on a stack
// their runtime does not know). Every call below answers a result or a negative errno.
#if defined(__x86_64__)
// The x86-64 system call convention: number in rax, arguments in rdi, rsi, rdx, r10, r8;
// the kernel clobbers rcx and r11.
long rawCall(long number, long a, long b, long c, long d, long e) {
  long result;
  __asm__ volatile(
      "mov %5, %%r10\n\t"
      "mov %6, %%r8\n\t"
      "syscall"
      : "=a"(result)
      : "a"(number), "D"(a), "S"(b), "d"(c), "r"(d), "r"(e)
      : "rcx", "r11", "r10", "r8", "memory");
  return result;
}
#else
// Elsewhere the C library's syscall(), which sets errno on failure: in the supervisor that
// errno is the one of the bridge thread that started it, which is blocked meanwhile.
long rawCall(long number, long a, long b, long c, long d, long e) {
  const long result = ::syscall(number, a, b, c, d, e);
  return result == -1 ? -errno : result;
}
#endif

template <typename... Args>
long sys(long number, Args... args) {
  static_assert(sizeof...(Args) <= 5);
  long words[5] = {word(args)...};
  return rawCall(number, words[0], words[1], words[2], words[3], words[4]);
}

[[noreturn]] void exitNow(int status) {
  for (;;) sys(SYS_exit_group, status);
}

void send(long control, std::int32_t kind, std::int32_t value) {
  const Message message{kind, value};
  while (sys(SYS_sendto, control, &message, sizeof message, MSG_NOSIGNAL, 0) == -EINTR) {
  }
}

char* appendNumber(char* at, long value) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count > 0) *at++ = digits[--count];
  return at;
}

char* appendText(char* at, const char* text) {
  while (*text != '\0') *at++ = *text++;
  return at;
}

// Calls found(n) for every decimal number in the open file `fd`, read from its start
// (pread: a /proc list is made afresh whenever it is read from offset 0).
template <typename Found>
void forEachNumberAt(long fd, Found&& found) {
  char buffer[1024];
  long value = -1;
  long offset = 0;
  for (;;) {
    const long count = sys(SYS_pread64, fd, buffer, sizeof buffer, offset);
    if (count == -EINTR) continue;
    if (count <= 0) break;
    offset += count;
    for (long i = 0; i < count; ++i) {
      const char c = buffer[i];
      if (c >= '0' && c <= '9') {
        value = (value < 0 ? 0 : value) * 10 + (c - '0');
      } else if (value >= 0) {
        found(value);
        value = -1;
      }
    }
  }
  if (value >= 0) found(value);
}

// Calls found(n) for every decimal number in the file at `path`; false when it cannot be
// opened.
template <typename Found>
bool forEachNumberIn(const char* path, Found&& found) {
  const long fd = sys(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  forEachNumberAt(fd, found);
  sys(SYS_close, fd);
  return true;
}

// Calls found(tid) for every thread of process `pid`.
template <typename Found>
void forEachThread(long pid, Found&& found) {
  char path[64];
  *appendText(appendNumber(appendText(path, "/proc/"), pid), "/task") = '\0';
  const long fd = sys(SYS_openat, AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buffer[2048];
  for (;;) {
    const long count = sys(SYS_getdents64, fd, buffer, sizeof buffer);
    if (count == -EINTR) continue;
    if (count <= 0) break;
    for (long offset = 0; offset < count;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      long tid = 0;
      bool numeric = entry->d_name[0] != '\0';
      for (const char* c = entry->d_name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') numeric = false;
        tid = tid * 10 + (*c - '0');
      }
      if (numeric) found(tid);
      offset += entry->d_reclen;
    }
  }
  sys(SYS_close, fd);
}

// The parent of process `pid` as /proc tells it, or -1.
long parentOf(long pid) {
  char path[64];
  *appendText(appendNumber(appendText(path, "/proc/"), pid), "/stat") = '\0';
  const long fd = sys(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buffer[512];
  const long count = sys(SYS_read, fd, buffer, sizeof buffer - 1);
  sys(SYS_close, fd);
  if (count <= 0) return -1;
  // "pid (name) state ppid ...": the name may hold anything, so look after its last ')'.
  long close = -1;
  for (long i = 0; i < count; ++i) {
    if (buffer[i] == ')') close = i;
  }
  long i = close + 4;  // ") S "
  if (close < 0 || i >= count) return -1;
  long parent = 0;
  for (; i < count && buffer[i] >= '0' && buffer[i] <= '9'; ++i)
    parent = parent * 10 + (buffer[i] - '0');
  return parent;
}

constexpr int kMaxListed = 4096;

// Sends `signalNumber` to the program's group (while the program is unreaped its group id
// cannot be reused) and to every descendant, however far it moved from the group. Our own
// children can be collected by no one else; a deeper process is signalled through a pidfd,
// and only if it still has the parent it was found under.
void signalEveryDescendant(long program, int signalNumber, bool programUnreaped) {
  if (programUnreaped) sys(SYS_kill, -program, signalNumber);
  long listed[kMaxListed];
  int head = 0;
  int tail = 0;
  forEachNumberIn("/proc/thread-self/children", [&](long pid) {
    sys(SYS_kill, pid, signalNumber);
    if (tail < kMaxListed) listed[tail++] = pid;
  });
  while (head < tail) {
    const long parent = listed[head++];
    forEachThread(parent, [&](long tid) {
      char path[96];
      char* end = appendNumber(appendText(path, "/proc/"), parent);
      *appendText(appendNumber(appendText(end, "/task/"), tid), "/children") = '\0';
      forEachNumberIn(path, [&](long pid) {
        const long pidfd = sys(SYS_pidfd_open, pid, 0);
        if (pidfd < 0) return;
        if (parentOf(pid) == parent) {
          sys(SYS_pidfd_send_signal, pidfd, signalNumber, 0, 0);
          if (tail < kMaxListed) listed[tail++] = pid;
        }
        sys(SYS_close, pidfd);
      });
    });
  }
}

// Ends every descendant with SIGKILL and collects them all, then exits. A descendant whose
// parent dies becomes our child (we are a child subreaper), so killing our children until
// none is left reaches every level.
[[noreturn]] void finishAll(long program, bool programUnreaped) {
  signalEveryDescendant(program, SIGKILL, programUnreaped);
  for (;;) {
    const bool listed = forEachNumberIn("/proc/thread-self/children",
                                        [](long pid) { sys(SYS_kill, pid, SIGKILL); });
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
// `childrenList`: /proc/thread-self/children kept open, or -1 to open it here.
bool collectOrphans(long program, long childrenList) {
  bool othersLeft = false;
  const auto collect = [&](long pid) {
    if (pid == program) return;
    siginfo_t info;
    info.si_pid = 0;
    sys(SYS_waitid, P_PID, pid, &info, WEXITED | WNOHANG | __WALL, 0);
    if (info.si_pid != pid) othersLeft = true;
  };
  if (childrenList >= 0) {
    forEachNumberAt(childrenList, collect);
    return othersLeft;
  }
  return !forEachNumberIn("/proc/thread-self/children", collect) || othersLeft;
}

// The value of the hexadecimal number at `at` (up to the first character that is no digit).
unsigned long hexValue(const char* at, const char* end) {
  unsigned long value = 0;
  for (; at < end && hexDigitValue(*at) >= 0; ++at) {
    value = value << 4 | static_cast<unsigned long>(hexDigitValue(*at));
  }
  return value;
}

// The signals this process ignores or catches, bit n - 1 for signal n, from the SigIgn and
// SigCgt masks of /proc/thread-self/status (one read instead of a query per signal). Every
// signal when either mask cannot be read.
unsigned long signalsNotAtDefault() {
  const long fd = sys(SYS_openat, AT_FDCWD, "/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ~0UL;
  char text[4096];
  long length = 0;
  while (length < static_cast<long>(sizeof text)) {
    const long count =
        sys(SYS_read, fd, text + length, sizeof text - static_cast<unsigned long>(length));
    if (count == -EINTR) continue;
    if (count <= 0) break;
    length += count;
  }
  sys(SYS_close, fd);
  const char* const end = text + length;
  unsigned long mask = 0;
  int found = 0;
  for (const char* line = text; line < end;) {
    const char* next = line;
    while (next < end && *next != '\n') ++next;
    // "SigIgn:\t0000000000001000": the name, a colon, a tab and 16 digits.
    if (next - line > 8 && line[0] == 'S' && line[1] == 'i' && line[2] == 'g' && line[6] == ':' &&
        ((line[3] == 'I' && line[4] == 'g' && line[5] == 'n') ||
         (line[3] == 'C' && line[4] == 'g' && line[5] == 't'))) {
      mask |= hexValue(line + 8, next);
      ++found;
    }
    line = next + 1;
  }
  return found == 2 ? mask : ~0UL;
}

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

// The supervisor of a program whose descendants are not the run's: signals go to the
// program alone, and once it has ended the supervisor collects it and exits with its status.
// When the bridge asks to finish or is gone, the program is killed first.
[[noreturn]] void watchProgramOnly(long control, long children, long program) {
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
    if (fds[1].revents != 0) {
      signalfd_siginfo drained[4];
      while (sys(SYS_read, children, drained, sizeof drained) > 0) {
      }
    }
    siginfo_t info;
    info.si_pid = 0;
    const long waited =
        sys(SYS_waitid, P_PID, program, &info, WEXITED | __WALL | (kill ? 0 : WNOHANG), 0);
    if (waited == 0 && info.si_pid == program) exitNow(info.si_status & 0xff);
    if (waited < 0 && waited != -EINTR) exitNow(0);
  }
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
  const unsigned long notDefault = signalsNotAtDefault();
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
    send(control, launchFailed, static_cast<std::int32_t>(-failure));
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
    send(control, launchFailed, static_cast<std::int32_t>(-children));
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
    send(control, launchFailed, static_cast<std::int32_t>(program < 0 ? -program : start.error));
    exitNow(0);
  }
  // `launch` may be gone once `started` is sent: what is still needed is copied first.
  const bool leaveDescendants = launch.leaveDescendants;
  for (int fd = 0; fd <= 2; ++fd) sys(SYS_close, fd);
  send(control, started, static_cast<std::int32_t>(program));

  if (leaveDescendants) watchProgramOnly(control, children, program);

  // Opened once, now that the program runs and the bridge has been told: when the program
  // ends, its run then ends without a path lookup in /proc, the dearer part of reading the
  // list. Should the open fail, each look opens the list anew.
  const long childrenList =
      sys(SYS_openat, AT_FDCWD, "/proc/thread-self/children", O_RDONLY | O_CLOEXEC);

  // Once the program has ended and left nothing alive, the supervisor collects it and exits
  // with its status (the bridge needs no more than that, and the run ends without waiting
  // for a reply); while descendants live on, it reports the status and stays.
  bool exitReported = false;
  for (;;) {
    pollfd fds[2];
    const long ready = waitForNews(control, children, fds);
    if (ready == -EINTR) continue;
    if (ready < 0) finishAll(program, true);
    if (fds[1].revents != 0) {
      signalfd_siginfo drained[4];
      while (sys(SYS_read, children, drained, sizeof drained) > 0) {
      }
      siginfo_t info;
      info.si_pid = 0;
      // WNOWAIT: the program stays unreaped, so its group id stays ours until the end.
      sys(SYS_waitid, P_PID, program, &info, WEXITED | WNOHANG | WNOWAIT | __WALL, 0);
      const bool programEnded = info.si_pid == program;
      const bool othersLeft = collectOrphans(program, childrenList);
      if (programEnded && !othersLeft) {
        sys(SYS_waitid, P_PID, program, &info, WEXITED | __WALL, 0);
        exitNow(info.si_status & 0xff);
      }
      if (programEnded && !exitReported) {
        send(control, exited, info.si_status);
        exitReported = true;
      }
    }
    if (fds[0].revents != 0) {
      Message message;
      const long count = sys(SYS_read, control, &message, sizeof message);
      if (count == -EINTR || count == -EAGAIN) continue;
      // The bridge asked to finish, or it is gone.
      if (count != sizeof message || message.kind == finish) finishAll(program, true);
      if (message.kind == signalAll) signalEveryDescendant(program, message.value, true);
    }
  }
}

// Why a trampoline of our own: glibc's clone() wrapper is off limits in the supervisor (see
// rawCall), and a raw clone with a new stack cannot return into C++ code in the child, whose
// frame lives on the parent's stack. So the child's first instructions are written here: it
// finds entry and arg on the stack it was given, calls entry(arg) there and exits with its
// answer; it never returns into the caller's frame.
#if defined(__x86_64__)
extern "C" long mevaroCloneSharingMemory(unsigned long flags, char* stackTop, int (*entry)(void*),
                                         void* arg);
// clone(flags, stack, 0, 0, 0) is system call 56 (rdi flags, rsi stack, rdx parent tid,
// r10 child tid, r8 tls). The stack is aligned to 16 bytes and entry and arg are stored at
// its top before the call, because after it the child has no other memory of its own. The
// child (rax 0) clears the frame pointer so debuggers see the end of its stack, pops entry
// and arg, calls entry(arg) and exits through exit_group (231) with the answer. The parent
// returns the pid or a negative errno.
__asm__(
    ".text\n"
    ".globl mevaroCloneSharingMemory\n"
    ".type mevaroCloneSharingMemory,@function\n"
    "mevaroCloneSharingMemory:\n"
    "  andq $-16, %rsi\n"
    "  subq $16, %rsi\n"
    "  movq %rdx, 0(%rsi)\n"
    "  movq %rcx, 8(%rsi)\n"
    "  xorl %edx, %edx\n"
    "  xorl %r10d, %r10d\n"
    "  xorl %r8d, %r8d\n"
    "  movl $56, %eax\n"
    "  syscall\n"
    "  testq %rax, %rax\n"
    "  jz 1f\n"
    "  ret\n"
    "1:\n"
    "  xorl %ebp, %ebp\n"
    "  popq %rax\n"
    "  popq %rdi\n"
    "  callq *%rax\n"
    "  movl %eax, %edi\n"
    "  movl $231, %eax\n"
    "  syscall\n"
    "  hlt\n"
    ".size mevaroCloneSharingMemory, .-mevaroCloneSharingMemory\n");

long cloneSharingMemory(unsigned long flags, char* stackTop, int (*entry)(void*), void* arg) {
  return mevaroCloneSharingMemory(flags, stackTop, entry, arg);
}
#else
// Elsewhere the C library's clone(), which does the same in its own per-architecture code.
long cloneSharingMemory(unsigned long flags, char* stackTop, int (*entry)(void*), void* arg) {
  const int pid = ::clone(entry, stackTop, static_cast<int>(flags), arg);
  return pid == -1 ? -errno : pid;
}
#endif

}  // namespace mevaro::supervisor
