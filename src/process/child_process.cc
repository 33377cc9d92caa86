#include "process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/unique_fd.h"
#include "process/program_environment.h"
#include "process/run_supervisor.h"

extern char** environ;

namespace mevaro {

namespace {

using Clock = SteadyClock;

// The unprivileged maximum of /proc/sys/fs/pipe-max-size by default.
constexpr int kLargePipeBytes = 1 << 20;
constexpr std::size_t kDefaultPipeBytes = std::size_t{64} * 1024;
constexpr std::size_t kReadChunkBytes = std::size_t{256} * 1024;

// Blocks SIGPIPE on the calling thread for the life of the object, so a write to a program
// that stopped reading fails with EPIPE whatever the process-wide disposition of SIGPIPE is.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&sigpipe_);
    sigaddset(&sigpipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  // Takes back the SIGPIPE that a failed write just raised on this thread, so unblocking does
  // not deliver it. One that was pending before the run is not ours to take.
  void discardRaised() {
    if (wasPending_) return;
    const timespec zero{0, 0};
    while (sigtimedwait(&sigpipe_, nullptr, &zero) == -1 && errno == EINTR) {
    }
  }

 private:
  sigset_t sigpipe_;
  sigset_t previous_;
  bool wasPending_ = false;
};

// A close-on-exec pipe whose ends are never 0, 1 or 2, so that the child's dup2 onto those
// numbers always makes a fresh, inheritable copy.
int makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  readEnd.reset(ends[0]);
  writeEnd.reset(ends[1]);
  for (UniqueFd* end : {&readEnd, &writeEnd}) {
    if (end->get() > STDERR_FILENO) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return errno;
    end->reset(moved);
  }
  return 0;
}

// A fresh pipe end has no status flag that F_SETFL could change, so none is read first.
int setNonBlocking(const UniqueFd& fd) {
  if (::fcntl(fd.get(), F_SETFL, O_NONBLOCK) != 0) return errno;
  return 0;
}

struct SpawnedProgram {
  std::unique_ptr<RunSupervisor> supervisor;
  UniqueFd input;
  UniqueFd output;
  UniqueFd error;
};

// Starts the program under its run's supervisor. Answers the errno of the failure when it
// could not be started; then no descriptor or process of the attempt remains.
Result<SpawnedProgram, int> spawnProgram(const ChildProgram& command, std::size_t inputBytes) {
  SpawnedProgram program;
  UniqueFd childInput, childOutput, childError;
  for (auto [readEnd, writeEnd] :
       {std::pair{&childInput, &program.input}, std::pair{&program.output, &childOutput},
        std::pair{&program.error, &childError}}) {
    if (int error = makePipe(*readEnd, *writeEnd)) return makeUnexpected(error);
  }
  // Only the input is written without blocking: the outputs are read only once poll has
  // found them readable, when a read cannot block.
  if (int error = setNonBlocking(program.input)) return makeUnexpected(error);
  // Larger pipes for the prompt and the answer take a multi-megabyte prompt in a few writes
  // instead of hundreds of 64 KiB rounds. Where the user's pipe allowance is spent the
  // request fails and the pipe simply keeps its default size.
  if (inputBytes > kDefaultPipeBytes) {
    ::fcntl(program.input.get(), F_SETPIPE_SZ, kLargePipeBytes);
  }
  ::fcntl(program.output.get(), F_SETPIPE_SZ, kLargePipeBytes);

  // The working directory changes before the program is looked up, so a relative location is
  // made absolute against the bridge's own directory first.
  std::string executable = command.executable.string();
  if (command.executable.is_relative() && !command.executable.empty()) {
    std::error_code failed;
    executable = std::filesystem::absolute(command.executable, failed).string();
    if (failed) return makeUnexpected(failed.value());
  }
  std::vector<char*> argv;
  argv.reserve(command.arguments.size() + 2);
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& argument : command.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  const std::string directory = command.directory.string();
  const ProgramEnvironment environment(environ, command.searchPathFront);

  auto supervisor = RunSupervisor::start(
      {executable.c_str(), argv.data(), directory.c_str(), childInput.get(), childOutput.get(),
       childError.get(), command.oomScoreAdjust.empty() ? nullptr : command.oomScoreAdjust.c_str(),
       command.reach == ChildReach::programOnly, environment.envp()});
  if (!supervisor) return makeUnexpected(supervisor.error());
  program.supervisor = std::move(*supervisor);
  return program;
}

// Drives one started program to its end on the calling thread: poll, read and write here,
// the decisions about ending it in StopSchedule.
class ProgramRun {
 public:
  ProgramRun(ProcessController& controller, SpawnedProgram& program, std::string_view input,
             CappedDataBuffer& output, CappedDataBuffer& error, StopPolicy policy,
             SigpipeBlock& sigpipe)
      : controller_(controller),
        program_(program),
        input_(input),
        outputBuffer_(output),
        errorBuffer_(error),
        schedule_(policy),
        sigpipe_(sigpipe) {}

  // Returns once the program has exited and both outputs are closed, or when termination has
  // run its full course and a descendant still holds an output open.
  void drive();
  // The program's termination status: its exit status, or the signal number after a death
  // by signal; -1 when it is unknown.
  std::int32_t exitCode() const { return exitCode_; }

  bool inputFailed() const { return inputError_ != 0; }
  int inputError() const { return inputError_; }
  // The errno of collecting the program's supervisor when that failed; 0 otherwise.
  int collectError() const { return collectError_; }

 private:
  void waitForEvents(Clock::time_point until);
  void readFrom(UniqueFd& fd, CappedDataBuffer& buffer);
  void writeInput();

  ProcessController& controller_;
  SpawnedProgram& program_;
  const std::string_view input_;
  CappedDataBuffer& outputBuffer_;
  CappedDataBuffer& errorBuffer_;
  StopSchedule schedule_;
  SigpipeBlock& sigpipe_;

  std::size_t written_ = 0;
  int inputError_ = 0;
  int collectError_ = 0;
  RunEvents events_;
  std::int32_t exitCode_ = -1;
  // On the heap: the calling thread may have a small stack. Not cleared: each read fills
  // what it uses, and clearing would touch every page of it in every run.
  std::unique_ptr<char[]> chunk_ = std::make_unique_for_overwrite<char[]>(kReadChunkBytes);
};

void ProgramRun::drive() {
  if (input_.empty()) program_.input.reset();
  for (;;) {
    events_.terminationRequested = controller_.shouldTerminate();
    events_.inputFailed = inputFailed();
    events_.outputsClosed = !program_.output && !program_.error;
    const StopStep step = schedule_.next(SteadyClock::system().now(), events_);
    if (step.timeLimitReached) controller_.markTimedOut();
    if (step.closeInput) program_.input.reset();
    if (step.sendTerm) controller_.signal(SIGTERM);
    if (step.sendKill) controller_.signal(SIGKILL);
    if (step.done) return;
    waitForEvents(step.wakeAt);
  }
}

void ProgramRun::waitForEvents(Clock::time_point until) {
  enum { kWake, kExit, kOutput, kError, kInput, kCount };
  std::array<pollfd, kCount> fds{};
  fds[kWake] = {controller_.wakeFd(), POLLIN, 0};
  fds[kExit] = {events_.exitedAt ? -1 : program_.supervisor->eventFd(), POLLIN, 0};
  fds[kOutput] = {program_.output.get(), POLLIN, 0};
  fds[kError] = {program_.error.get(), POLLIN, 0};
  fds[kInput] = {program_.input.get(), POLLOUT, 0};

  int timeoutMs = -1;
  if (until != Clock::time_point::max()) {
    const auto remaining =
        std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::system().now()).count();
    timeoutMs = static_cast<int>(std::clamp<decltype(remaining)>(remaining, 0, INT_MAX));
  }
  if (::poll(fds.data(), fds.size(), timeoutMs) < 0) return;  // EINTR: the loop looks again

  if (fds[kWake].revents != 0) controller_.drainWake();
  if (fds[kExit].revents != 0) {
    const auto status = program_.supervisor->takeExit();
    if (!status) {
      // Its end cannot be confirmed: count it as ended, with the cause kept for the caller.
      collectError_ = status.error();
      events_.exitedAt = SteadyClock::system().now();
    } else if (*status) {
      exitCode_ = **status;
      events_.exitedAt = SteadyClock::system().now();
    }
  }
  if (fds[kOutput].revents != 0) readFrom(program_.output, outputBuffer_);
  if (fds[kError].revents != 0) readFrom(program_.error, errorBuffer_);
  if (fds[kInput].revents != 0) writeInput();
}

void ProgramRun::readFrom(UniqueFd& fd, CappedDataBuffer& buffer) {
  for (;;) {
    const ssize_t count = ::read(fd.get(), chunk_.get(), kReadChunkBytes);
    if (count > 0) {
      buffer.append(std::string_view(chunk_.get(), static_cast<std::size_t>(count)));
      return;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) return;
    fd.reset();  // end of file, or an error that ends the stream just the same
    return;
  }
}

void ProgramRun::writeInput() {
  while (program_.input) {
    const ssize_t count =
        ::write(program_.input.get(), input_.data() + written_, input_.size() - written_);
    if (count > 0) {
      written_ += static_cast<std::size_t>(count);
      if (written_ == input_.size()) program_.input.reset();
      return;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) return;
    if (count < 0 && errno == EPIPE) {
      // The program stopped reading; it simply did not take all of its input.
      sigpipe_.discardRaised();
    } else {
      inputError_ = count < 0 ? errno : EIO;
    }
    program_.input.reset();
  }
}

}  // namespace

Result<ChildOutcome, ChildFailure> runChild(const ChildProgram& program,
                                            const ChildRunOptions& options,
                                            ProcessController& controller) {
  CappedDataBuffer output(options.outputLimit, options.outputRetention);
  CappedDataBuffer error(options.errorLimit, CappedDataBuffer::Retention::head);

  SigpipeBlock sigpipe;
  auto spawned = spawnProgram(program, options.input.size());
  if (!spawned) return makeUnexpected(ChildFailure{ChildFailure::Step::start, spawned.error()});
  SpawnedProgram& started = *spawned;
  controller.attach(started.supervisor->programPid(), started.supervisor->signaller());

  ProgramRun run(controller, started, options.input, output, error, options.stop, sigpipe);
  run.drive();
  controller.detach();
  // Whatever the program left running, in its group or not, ends with the run (with
  // programOnly reach: the program, if it still runs).
  auto finished = started.supervisor->finish();
  if (!finished) {
    return makeUnexpected(ChildFailure{ChildFailure::Step::collect, finished.error()});
  }
  if (run.collectError() != 0) {
    return makeUnexpected(ChildFailure{ChildFailure::Step::collect, run.collectError()});
  }
  return ChildOutcome{run.exitCode(), output.data(), error.data(), run.inputError()};
}

}  // namespace mevaro
