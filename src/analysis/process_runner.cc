#include "analysis/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "process/capped_data_buffer.h"
#include "analysis/process_controller.h"
#include "process/run_supervisor.h"
#include "process/stop_schedule.h"
#include "platform/clock.h"
#include "platform/localization.h"
#include "platform/unique_fd.h"

namespace mevaro {

namespace {

using Clock = SteadyClock;
using namespace std::chrono_literals;

// Standard output of Antigravity keeps at least this many of its last bytes.
constexpr std::int64_t kAntigravityTailBytes = 4'000'000;
// The unprivileged maximum of /proc/sys/fs/pipe-max-size by default.
constexpr int kLargePipeBytes = 1 << 20;
constexpr std::size_t kReadChunkBytes = std::size_t{256} * 1024;

// The user-facing description of a system error from starting a program or feeding it.
std::string systemErrorDescription(int error) {
  switch (error) {
    case ENOENT:
      return localized(MEVARO_TEXT("No such file or directory."));
    case EACCES:
      return localized(MEVARO_TEXT("Permission denied."));
    case EPERM:
      return localized(MEVARO_TEXT("Operation not permitted."));
    case ENOEXEC:
      return localized(MEVARO_TEXT("Exec format error."));
    case ENOTDIR:
      return localized(MEVARO_TEXT("Not a directory."));
    case ELOOP:
      return localized(MEVARO_TEXT("Too many levels of symbolic links."));
    case ENAMETOOLONG:
      return localized(MEVARO_TEXT("File name too long."));
    case E2BIG:
      return localized(MEVARO_TEXT("Argument list too long."));
    case ENOMEM:
      return localized(MEVARO_TEXT("Cannot allocate memory."));
    case EAGAIN:
      return localized(MEVARO_TEXT("Resource temporarily unavailable."));
    case ETXTBSY:
      return localized(MEVARO_TEXT("Text file busy."));
    case EMFILE:
      return localized(MEVARO_TEXT("Too many open files."));
    case ENFILE:
      return localized(MEVARO_TEXT("Too many open files in system."));
    default:
      break;
  }
  if (const char* english = ::strerrordesc_np(error)) return std::string(english) + ".";
  return localized(MEVARO_TEXT("System error {1}."), {std::to_string(error)});
}

AnalysisError launchFailure(AnalysisTool tool, int error) {
  return AnalysisError::processLaunchFailed(tool, systemErrorDescription(error));
}

Clock::duration clampedDuration(std::chrono::duration<double> value) {
  // NaN and negatives count as 0; a cap of about 30 years keeps deadlines from overflowing.
  const double seconds = value.count() > 0 ? std::min(value.count(), 1e9) : 0.0;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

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

int setNonBlocking(const UniqueFd& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return errno;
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
Result<SpawnedProgram, int> spawnProgram(const AnalysisCommand& command) {
  SpawnedProgram program;
  UniqueFd childInput, childOutput, childError;
  for (auto [readEnd, writeEnd] :
       {std::pair{&childInput, &program.input}, std::pair{&program.output, &childOutput},
        std::pair{&program.error, &childError}}) {
    if (int error = makePipe(*readEnd, *writeEnd)) return makeUnexpected(error);
  }
  for (const UniqueFd* ours : {&program.input, &program.output, &program.error}) {
    if (int error = setNonBlocking(*ours)) return makeUnexpected(error);
  }
  // Larger pipes for the prompt and the answer take a multi-megabyte prompt in a few writes
  // instead of hundreds of 64 KiB rounds. Where the user's pipe allowance is spent the
  // request fails and the pipe simply keeps its default size.
  ::fcntl(program.input.get(), F_SETPIPE_SZ, kLargePipeBytes);
  ::fcntl(program.output.get(), F_SETPIPE_SZ, kLargePipeBytes);

  // The working directory changes before the program is looked up, so a relative location is
  // made absolute against the bridge's own directory first.
  std::error_code ignored;
  const std::string executable =
      command.executableURL.is_relative() && !command.executableURL.empty()
          ? std::filesystem::absolute(command.executableURL, ignored).string()
          : command.executableURL.string();
  std::vector<char*> argv;
  argv.reserve(command.arguments.size() + 2);
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& argument : command.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  const std::string directory = command.currentDirectoryURL.string();

  auto supervisor = RunSupervisor::start({executable.c_str(), argv.data(), directory.c_str(),
                                          childInput.get(), childOutput.get(), childError.get()});
  if (!supervisor) return makeUnexpected(supervisor.error());
  program.supervisor = std::move(*supervisor);
  return program;
}

// Drives one started program to its end on the calling thread: poll, read and write here,
// the decisions about ending it in StopSchedule.
class ProgramRun {
 public:
  ProgramRun(ProcessController& controller, SpawnedProgram& program, const std::string& input,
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

 private:
  void waitForEvents(Clock::time_point until);
  void readFrom(UniqueFd& fd, CappedDataBuffer& buffer);
  void writeInput();

  ProcessController& controller_;
  SpawnedProgram& program_;
  const std::string& input_;
  CappedDataBuffer& outputBuffer_;
  CappedDataBuffer& errorBuffer_;
  StopSchedule schedule_;
  SigpipeBlock& sigpipe_;

  std::size_t written_ = 0;
  int inputError_ = 0;
  RunEvents events_;
  std::int32_t exitCode_ = -1;
  // On the heap: the calling thread may have a small stack.
  std::vector<char> chunk_ = std::vector<char>(kReadChunkBytes);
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
    if (const auto status = program_.supervisor->takeExit()) {
      exitCode_ = *status;
      events_.exitedAt = SteadyClock::system().now();
    }
  }
  if (fds[kOutput].revents != 0) readFrom(program_.output, outputBuffer_);
  if (fds[kError].revents != 0) readFrom(program_.error, errorBuffer_);
  if (fds[kInput].revents != 0) writeInput();
}

void ProgramRun::readFrom(UniqueFd& fd, CappedDataBuffer& buffer) {
  for (;;) {
    const ssize_t count = ::read(fd.get(), chunk_.data(), chunk_.size());
    if (count > 0) {
      buffer.append(std::string_view(chunk_.data(), static_cast<std::size_t>(count)));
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

AnalysisProcessRunner::AnalysisProcessRunner(std::int64_t maximumCapturedBytes,
                                             std::chrono::duration<double> terminationGracePeriod)
    : maximumCapturedBytes_(maximumCapturedBytes),
      terminationGracePeriod_(terminationGracePeriod) {}

Result<AnalysisCommandResult, AnalysisFailure> AnalysisProcessRunner::run(
    const AnalysisCommand& command, AnalysisTool tool, std::stop_token stop) {
  if (stop.stop_requested()) return makeUnexpected(AnalysisFailure(CancellationError{}));
  const Clock::time_point deadline = SteadyClock::system().now() + clampedDuration(command.timeout);

  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) return makeUnexpected(AnalysisFailure(launchFailure(tool, errno)));
  ProcessController controller(wakeFd);
  std::stop_callback onCancel(stop, [&controller] { controller.requestTermination(); });

  const std::int64_t m = maximumCapturedBytes_;
  CappedDataBuffer output(
      tool == AnalysisTool::antigravity ? std::max(m, kAntigravityTailBytes) : m,
      tool == AnalysisTool::antigravity ? CappedDataBuffer::Retention::tail
                                        : CappedDataBuffer::Retention::head);
  CappedDataBuffer error(m, CappedDataBuffer::Retention::head);

  SigpipeBlock sigpipe;
  auto spawned = spawnProgram(command);
  if (!spawned) return makeUnexpected(AnalysisFailure(launchFailure(tool, spawned.error())));
  SpawnedProgram& program = *spawned;
  controller.attach(program.supervisor->programPid(), program.supervisor->signaller());

  ProgramRun run(controller, program, command.standardInput, output, error,
                 StopPolicy{deadline, clampedDuration(terminationGracePeriod_)}, sigpipe);
  run.drive();
  controller.detach();
  // Whatever the program left running, in its group or not, ends with the run.
  program.supervisor->finish();
  const std::int32_t exitCode = run.exitCode();

  if (stop.stop_requested()) return makeUnexpected(AnalysisFailure(CancellationError{}));
  if (controller.timedOut())
    return makeUnexpected(AnalysisFailure(AnalysisError::processTimedOut(tool)));
  if (run.inputFailed()) {
    return makeUnexpected(AnalysisFailure(launchFailure(tool, run.inputError())));
  }
  return AnalysisCommandResult{exitCode, output.data(), error.data()};
}

}  // namespace mevaro
