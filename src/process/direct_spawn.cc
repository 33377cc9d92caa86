/*
 * Starts programs with posix_spawn and collects them with waitpid. SpawnSetup builds the spawn's
 * attributes and file actions and destroys them when it goes. spawnDirectly builds argv and
 * spawns. spawnDetached calls it in a new session and hands the pid to a detached thread that
 * waits on it.
 */
#include "process/direct_spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace mevaro {

namespace {

// The attributes and file actions of one spawn, released however it ends.
class SpawnSetup {
 public:
  SpawnSetup() = default;
  // Each object is destroyed only if its init succeeded, so an early return from prepare()
  // releases exactly what was made.
  ~SpawnSetup() {
    if (actionsMade_) posix_spawn_file_actions_destroy(&actions_);
    if (attributesMade_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0, or the error of the first posix_spawn_* call that failed.
  int prepare(SpawnSession session) {
    if (int error = posix_spawn_file_actions_init(&actions_)) return error;
    actionsMade_ = true;
    // A program it leaves behind must not keep the bridge's sockets or files open.
    if (int error = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) {
      return error;
    }
    if (int error = posix_spawnattr_init(&attributes_)) return error;
    attributesMade_ = true;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (int error = posix_spawnattr_setsigmask(&attributes_, &none)) return error;
    // Resetting the full set returns every signal the bridge ignores or handles to its default in
    // the child, and the empty mask unblocks them all.
    if (int error = posix_spawnattr_setsigdefault(&attributes_, &all)) return error;
    int flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (session == SpawnSession::own) flags |= POSIX_SPAWN_SETSID;
    return posix_spawnattr_setflags(&attributes_, static_cast<short>(flags));
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actionsMade_ = false;
  bool attributesMade_ = false;
};

}  // namespace

Result<pid_t, int> spawnDirectly(const std::filesystem::path& executable,
                                 const std::vector<std::string>& arguments, SpawnSession session) {
  SpawnSetup setup;
  if (int error = setup.prepare(session)) return makeUnexpected(error);

  // strings owns the text that argv points into, so it must live until posix_spawn returns;
  // argv[0] is the executable's path as given.
  std::vector<std::string> strings;
  strings.reserve(arguments.size() + 1);
  strings.push_back(executable.string());
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (std::string& argument : strings) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns its error number rather than setting errno, so that value is passed on
  // unchanged.
  if (int error = ::posix_spawn(&pid, executable.c_str(), setup.actions(), setup.attributes(),
                                argv.data(), environ)) {
    return makeUnexpected(error);
  }
  return pid;
}

Result<pid_t, int> spawnDetached(const std::filesystem::path& executable,
                                 const std::vector<std::string>& arguments) {
  auto pid = spawnDirectly(executable, arguments, SpawnSession::own);
  if (!pid) return pid;
  try {
    // The thread takes the pid by value and ignores the wait's result; detached, it is never
    // joined.
    std::thread([child = *pid] { (void)waitForChild(child); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the program runs all the same and is collected when the bridge ends.
  }
  return pid;
}

Result<int, int> waitForChild(pid_t pid) {
  int status = 0;
  // Only an interrupted wait is retried; any other failure, such as ECHILD for a pid that is no
  // child or is already collected, is returned.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return makeUnexpected(errno);
  }
  return status;
}

}  // namespace mevaro
