#include "process/run_supervisor.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/file_reader.h"
#include "process/clone_sharing_memory.h"
#include "process/supervisor_process.h"

extern char** environ;

namespace mevaro {

namespace {

// The supervisor's stack, and below it the program's for its last steps before exec. Pages
// are only committed when touched; the supervisor uses a few dozen KiB at most.
constexpr std::size_t kStackBytes = std::size_t{256} * 1024;
constexpr std::size_t kProgramStackBytes = std::size_t{32} * 1024;

// Every program's oom_score_adj. The kernel's choice under memory pressure weighs each
// process's size plus this share of all memory (in thousandths): at 500 any tool goes before
// the bridge and ordinary processes of the session (0 to 300), while a process that is by
// itself larger than a tool by more than half of the memory still goes first, so a small
// tool is not sacrificed for a leak elsewhere. An unprivileged process may raise the value.
constexpr int kProgramOomScoreAdjust = 500;

// Stacks of supervisors that have exited, kept for the next runs: a fresh mapping would cost
// its page faults, and unmapping one memory shared with another process costs TLB flushes on
// every processor that ran it.
class StackPool {
 public:
  // A stack of kStackBytes with a guard page at its low end, or the errno of mmap or
  // mprotect.
  Result<char*, int> take() {
    {
      std::lock_guard guard(lock_);
      if (!free_.empty()) {
        char* stack = free_.back();
        free_.pop_back();
        return stack;
      }
    }
    void* mapped = ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) return makeUnexpected(errno);
    char* stack = static_cast<char*>(mapped);
    // An overflow of the supervisor's stack must fault, not write into the bridge's memory.
    if (::mprotect(stack, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), PROT_NONE) != 0) {
      const int error = errno;
      ::munmap(stack, kStackBytes);
      return makeUnexpected(error);
    }
    return stack;
  }
  // Only once no process runs on `stack` any more.
  void give(char* stack) {
    {
      std::lock_guard guard(lock_);
      if (free_.size() < kKept) {
        free_.push_back(stack);
        return;
      }
    }
    ::munmap(stack, kStackBytes);
  }

 private:
  static constexpr std::size_t kKept = 16;
  std::mutex lock_;
  std::vector<char*> free_;
};

StackPool& stacks() {
  // Never destroyed: runs may end while the process exits.
  static StackPool* const pool = new StackPool;
  return *pool;
}

// Keeps `fd` above 2, so the supervisor's dup3 onto 0 to 2 cannot close it. Answers 0 or the
// errno of the move.
int moveAboveStandardDescriptors(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return 0;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return errno;
  fd.reset(moved);
  return 0;
}

// A failing send is ignored: the supervisor has ended, or (MSG_DONTWAIT) has not read its
// earlier messages yet, which then have the same effect.
void send(int fd, std::int32_t kind, std::int32_t value, int flags = MSG_DONTWAIT) {
  const supervisor::Message message{kind, value};
  while (::send(fd, &message, sizeof message, MSG_NOSIGNAL | flags) < 0 && errno == EINTR) {
  }
}

// Collects the exited supervisor: its exit status, or -1 when it was killed; the errno of
// waitid when it cannot be collected.
Result<std::int32_t, int> collect(pid_t pid) {
  siginfo_t info{};
  int result = 0;
  do {
    // __WALL: the supervisor sends no signal when it exits (see start()).
    result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | __WALL);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return makeUnexpected(errno);
  return info.si_code == CLD_EXITED ? info.si_status : -1;
}

}  // namespace

const std::string& runOomScoreAdjust() {
  static const std::string value = [] {
    // Unreadable, the bridge's own value counts as the default 0.
    int own = 0;
    if (auto text = readFileAtMost("/proc/self/oom_score_adj", 16)) {
      own = std::atoi(text->c_str());
    }
    return std::to_string(std::max(own, kProgramOomScoreAdjust));
  }();
  return value;
}

Result<std::unique_ptr<RunSupervisor>, int> RunSupervisor::start(const Program& program) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    return makeUnexpected(errno);
  }
  UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);
  for (UniqueFd* end : {&ours, &theirs}) {
    if (const int error = moveAboveStandardDescriptors(*end)) return makeUnexpected(error);
  }

  auto taken = stacks().take();
  if (!taken) return makeUnexpected(taken.error());
  char* stack = *taken;

  supervisor::Launch launch{program.executable,
                            program.argv,
                            program.environment != nullptr ? program.environment : environ,
                            program.directory,
                            program.input,
                            program.output,
                            program.error,
                            theirs.get(),
                            program.oomScoreAdjust,
                            stack + kProgramStackBytes,
                            program.leaveDescendants};

  // The supervisor starts with every signal blocked and keeps them so: no handler of the
  // bridge may ever run in it. Its exit signals nothing: the bridge learns of its end from the
  // control socket, and a SIGCHLD would only wake some thread of the bridge for no purpose.
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const long pid = supervisor::cloneSharingMemory(CLONE_VM, stack + kStackBytes,
                                                  supervisor::supervisorMain, &launch);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  theirs.reset();
  if (pid < 0) {
    stacks().give(stack);
    return makeUnexpected(static_cast<int>(-pid));
  }

  supervisor::Message first{0, 0};
  ssize_t count = 0;
  do {
    count = ::recv(ours.get(), &first, sizeof first, 0);
  } while (count < 0 && errno == EINTR);
  if (count != sizeof first || first.kind != supervisor::started) {
    // The supervisor has exited or is about to, having started nothing. The cause is the
    // one it reported; else the failed recv's; else (it ended without a word, killed from
    // outside) no system call failed, and EIO stands for the lost start.
    const int receiveError = count < 0 ? errno : 0;
    const auto collected = collect(static_cast<pid_t>(pid));
    stacks().give(stack);
    if (count == sizeof first && first.kind == supervisor::launchFailed && first.value > 0) {
      return makeUnexpected(first.value);
    }
    if (receiveError != 0) return makeUnexpected(receiveError);
    if (!collected) return makeUnexpected(collected.error());
    return makeUnexpected(EIO);
  }

  std::unique_ptr<RunSupervisor> supervisor(new RunSupervisor);
  supervisor->supervisorPid_ = static_cast<pid_t>(pid);
  supervisor->programPid_ = static_cast<pid_t>(first.value);
  supervisor->control_ = std::make_shared<const UniqueFd>(std::move(ours));
  supervisor->stack_ = stack;
  return supervisor;
}

RunSupervisor::~RunSupervisor() { (void)finish(); }

Result<std::optional<std::int32_t>, int> RunSupervisor::takeExit() {
  supervisor::Message message{0, 0};
  for (;;) {
    const ssize_t count = ::recv(control_->get(), &message, sizeof message, MSG_DONTWAIT);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) return std::nullopt;
    if (count != sizeof message) {
      // The supervisor has exited: by itself with the program's status, the program having
      // left nothing behind; or killed.
      collected_ = true;
      auto status = collect(supervisorPid_);
      if (!status) return makeUnexpected(status.error());
      return std::optional<std::int32_t>(*status);
    }
    if (message.kind == supervisor::exited) return std::optional<std::int32_t>(message.value);
  }
}

void RunSupervisor::signalAll(int signalNumber) const {
  send(control_->get(), supervisor::signalAll, signalNumber);
}

void RunSupervisor::Signaller::operator()(int signalNumber) const {
  if (control_) send(control_->get(), supervisor::signalAll, signalNumber);
}

RunSupervisor::Signaller RunSupervisor::signaller() const {
  Signaller signaller;
  signaller.control_ = control_;
  return signaller;
}

Result<void, int> RunSupervisor::finish() {
  if (finished_) return {};
  finished_ = true;
  Result<void, int> outcome;
  if (!collected_) {
    send(control_->get(), supervisor::finish, 0, 0);
    if (auto status = collect(supervisorPid_); !status) outcome = makeUnexpected(status.error());
  }
  // The supervisor ran on this memory; it has exited now. (When it could not be collected,
  // waitid failed for a reason that leaves nothing of ours running on it either: ECHILD.)
  stacks().give(stack_);
  return outcome;
}

}  // namespace mevaro
