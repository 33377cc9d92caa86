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
#include <fstream>
#include <mutex>
#include <vector>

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
  // A stack of kStackBytes with a guard page at its low end, or null.
  char* take() {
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
    if (mapped == MAP_FAILED) return nullptr;
    char* stack = static_cast<char*>(mapped);
    ::mprotect(stack, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), PROT_NONE);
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

int moveAboveStandardDescriptors(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

// A failing send is ignored: the supervisor has ended, or (MSG_DONTWAIT) has not read its
// earlier messages yet, which then have the same effect.
void send(int fd, std::int32_t kind, std::int32_t value, int flags = MSG_DONTWAIT) {
  const supervisor::Message message{kind, value};
  while (::send(fd, &message, sizeof message, MSG_NOSIGNAL | flags) < 0 && errno == EINTR) {
  }
}

// Collects the exited supervisor: its exit status, or -1 when it was killed.
std::int32_t collect(pid_t pid) {
  siginfo_t info{};
  int result = 0;
  do {
    result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
  } while (result != 0 && errno == EINTR);
  return result == 0 && info.si_code == CLD_EXITED ? info.si_status : -1;
}

}  // namespace

const std::string& runOomScoreAdjust() {
  static const std::string value = [] {
    int own = 0;
    std::ifstream("/proc/self/oom_score_adj") >> own;
    return std::to_string(std::max(own, kProgramOomScoreAdjust));
  }();
  return value;
}

Result<std::unique_ptr<RunSupervisor>, int> RunSupervisor::start(const Program& program) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    return makeUnexpected(errno);
  }
  UniqueFd ours(moveAboveStandardDescriptors(ends[0]));
  UniqueFd theirs(moveAboveStandardDescriptors(ends[1]));
  if (!ours || !theirs) return makeUnexpected(EMFILE);

  char* stack = stacks().take();
  if (stack == nullptr) return makeUnexpected(ENOMEM);

  const std::string& oomScoreAdjust = runOomScoreAdjust();
  supervisor::Launch launch{program.executable,
                            program.argv,
                            environ,
                            program.directory,
                            program.input,
                            program.output,
                            program.error,
                            theirs.get(),
                            oomScoreAdjust.c_str(),
                            stack + kProgramStackBytes};

  // The supervisor starts with every signal blocked and keeps them so: no handler of the
  // bridge may ever run in it.
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const long pid = supervisor::cloneSharingMemory(CLONE_VM | SIGCHLD, stack + kStackBytes,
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
    // The supervisor has exited or is about to, having started nothing.
    collect(static_cast<pid_t>(pid));
    stacks().give(stack);
    const bool reported = count == sizeof first && first.kind == supervisor::launchFailed;
    return makeUnexpected(reported && first.value > 0 ? first.value : EIO);
  }

  std::unique_ptr<RunSupervisor> supervisor(new RunSupervisor);
  supervisor->supervisorPid_ = static_cast<pid_t>(pid);
  supervisor->programPid_ = static_cast<pid_t>(first.value);
  supervisor->control_ = std::make_shared<const UniqueFd>(std::move(ours));
  supervisor->stack_ = stack;
  return supervisor;
}

RunSupervisor::~RunSupervisor() { finish(); }

std::optional<std::int32_t> RunSupervisor::takeExit() {
  supervisor::Message message{0, 0};
  for (;;) {
    const ssize_t count = ::recv(control_->get(), &message, sizeof message, MSG_DONTWAIT);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) return std::nullopt;
    if (count != sizeof message) {
      // The supervisor has exited: by itself with the program's status, the program having
      // left nothing behind; or killed.
      collected_ = true;
      return collect(supervisorPid_);
    }
    if (message.kind == supervisor::exited) return message.value;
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

void RunSupervisor::finish() {
  if (finished_) return;
  finished_ = true;
  if (!collected_) {
    send(control_->get(), supervisor::finish, 0, 0);
    (void)collect(supervisorPid_);
  }
  // The supervisor ran on this memory; it has exited now.
  stacks().give(stack_);
}

}  // namespace mevaro
