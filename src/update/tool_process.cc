#include "update/tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <utility>

#include "platform/text.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace mevaro {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kMaximumCapturedBytes = std::size_t{4} << 20;
constexpr Clock::duration kKillGrace = 2s;
constexpr Clock::duration kDaemonGrace = 1s;

Unexpected<BridgeSystemError> systemError(int error, const std::filesystem::path& path) {
  return makeUnexpected(BridgeSystemError{std::error_code(error, std::system_category()), path});
}

// Reads what is there; false once the pipe has reached its end or failed.
bool drain(UniqueFd& pipe, std::string& into) {
  std::array<char, 65536> chunk{};
  const ssize_t n = ::read(pipe.get(), chunk.data(), chunk.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    pipe.reset();
    return false;
  }
  const auto room = kMaximumCapturedBytes - std::min(kMaximumCapturedBytes, into.size());
  into.append(chunk.data(), std::min(room, static_cast<std::size_t>(n)));
  return true;
}

// Starts `executable` with `arguments` after the file actions `prepare` adds. The child gets
// default signal dispositions, an empty signal mask and no descriptor above standard error:
// a daemon it leaves behind must not keep the bridge's sockets or files open. Answers 0 or
// posix_spawn's error.
int spawn(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
          pid_t* pid, const std::function<void(posix_spawn_file_actions_t*)>& prepare) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  prepare(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argumentStrings;
  argumentStrings.reserve(arguments.size() + 1);
  argumentStrings.push_back(executable.string());
  argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(argumentStrings.size() + 1);
  for (auto& argument : argumentStrings) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const int error =
      ::posix_spawn(pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error;
}

}  // namespace

std::string ProcessResult::errorText() const {
  std::string text = text::trimWhitespaceAndNewlines(text::repairUTF8(error));
  if (text.empty()) return "exit status " + std::to_string(status);
  return text;
}

Result<ProcessResult, BridgeSystemError> runTool(const std::filesystem::path& executable,
                                                 const std::vector<std::string>& arguments,
                                                 std::chrono::duration<double> timeout) {
  std::array<int, 2> outPipe{};
  std::array<int, 2> errPipe{};
  if (::pipe2(outPipe.data(), O_CLOEXEC) != 0) return systemError(errno, executable);
  UniqueFd outRead(outPipe[0]);
  UniqueFd outWrite(outPipe[1]);
  if (::pipe2(errPipe.data(), O_CLOEXEC) != 0) return systemError(errno, executable);
  UniqueFd errRead(errPipe[0]);
  UniqueFd errWrite(errPipe[1]);
  // The read ends are drained whenever poll wakes, so they must never block.
  ::fcntl(outRead.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(errRead.get(), F_SETFL, O_NONBLOCK);

  pid_t pid = -1;
  const int spawnError =
      spawn(executable, arguments, &pid, [&](posix_spawn_file_actions_t* actions) {
        posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(actions, outWrite.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(actions, errWrite.get(), STDERR_FILENO);
      });
  if (spawnError != 0) return systemError(spawnError, executable);
  outWrite.reset();
  errWrite.reset();

  UniqueFd processFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  ProcessResult result;
  // The next deadline: the time limit, then the kill after SIGTERM, then (once the tool has
  // exited) the end of waiting for outputs a daemon still holds.
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  enum class Phase { running, terminated, killed, exited } phase = Phase::running;
  int waitStatus = 0;

  while (phase != Phase::exited || outRead.get() >= 0 || errRead.get() >= 0) {
    const auto now = Clock::now();
    if (now >= deadline) {
      if (phase == Phase::exited) break;
      if (phase == Phase::running) {
        ::kill(pid, SIGTERM);
        phase = Phase::terminated;
        deadline = now + kKillGrace;
      } else if (phase == Phase::terminated) {
        ::kill(pid, SIGKILL);
        phase = Phase::killed;
        deadline = Clock::time_point::max();
      }
    }
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    for (const UniqueFd* fd : {&outRead, &errRead}) {
      if (fd->get() >= 0) fds[count++] = pollfd{fd->get(), POLLIN, 0};
    }
    const bool watchProcess = phase != Phase::exited && processFd.get() >= 0;
    if (watchProcess) fds[count++] = pollfd{processFd.get(), POLLIN, 0};
    // Without a process descriptor, the exit is looked for every 50 ms.
    const auto wake =
        (phase != Phase::exited && !watchProcess) ? std::min(deadline, now + 50ms) : deadline;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
    const int timeoutMs = static_cast<int>(std::clamp<std::int64_t>(wait + 1, 0, 1000));
    if (::poll(fds.data(), count, timeoutMs) < 0 && errno != EINTR) break;
    if (outRead.get() >= 0) drain(outRead, result.output);
    if (errRead.get() >= 0) drain(errRead, result.error);
    if (phase != Phase::exited) {
      const pid_t waited = ::waitpid(pid, &waitStatus, WNOHANG);
      if (waited == pid || (waited < 0 && errno != EINTR)) {
        phase = Phase::exited;
        deadline = Clock::now() + kDaemonGrace;
      }
    }
  }
  if (WIFEXITED(waitStatus)) {
    result.status = WEXITSTATUS(waitStatus);
  } else if (WIFSIGNALED(waitStatus)) {
    result.status = WTERMSIG(waitStatus);
  }
  return result;
}

ToolRunner toolRunner(std::chrono::duration<double> timeout) {
  return [timeout](const std::filesystem::path& executable,
                   const std::vector<std::string>& arguments) {
    return runTool(executable, arguments, timeout);
  };
}

Result<void, BridgeSystemError> startDetached(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments) {
  const std::filesystem::path setsid = "/usr/bin/setsid";
  std::vector<std::string> setsidArguments{"--fork", program.string()};
  setsidArguments.insert(setsidArguments.end(), arguments.begin(), arguments.end());
  pid_t pid = -1;
  const int spawnError = spawn(setsid, setsidArguments, &pid, [](posix_spawn_file_actions_t*) {});
  if (spawnError != 0) {
    return makeUnexpected(
        BridgeSystemError{std::error_code(spawnError, std::system_category()), setsid.string()});
  }
  // setsid forks the program into a session of its own and ends at once, so the program is
  // nobody's child here and may outlive the bridge.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return makeUnexpected(
          BridgeSystemError{std::error_code(errno, std::system_category()), setsid.string()});
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return makeUnexpected(BridgeSystemError{
        std::make_error_code(std::errc::resource_unavailable_try_again), setsid.string()});
  }
  return {};
}

}  // namespace mevaro
