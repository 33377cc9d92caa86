#include "update/finish/update_finisher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/decimal.h"
#include "platform/file_reader.h"
#include "platform/paths.h"
#include "platform/process_state.h"
#include "process/direct_spawn.h"
#include "update/bundle/application_bundle.h"
#include "update/finish/directory_lock.h"
#include "update/stage/image_staging.h"

namespace mevaro {

namespace {

using Clock = std::chrono::steady_clock;

// Starts the bundle's executable in a session of its own, as this process's child; -1 when
// it cannot be started, which is told on standard error with the system's reason.
pid_t startBundle(const std::filesystem::path& bundle) {
  const auto executable = bundleExecutablePath(bundle);
  const auto pid = spawnDirectly(executable, {}, SpawnSession::own);
  if (pid) return *pid;
  std::fprintf(stderr, "mevaro-bridge: %s could not be started: %s\n", executable.c_str(),
               std::generic_category().message(pid.error()).c_str());
  return -1;
}

// Ends the new version and everything in its session.
void endSession(pid_t leader) {
  ::kill(-leader, SIGKILL);
  ::kill(leader, SIGKILL);
  int status = 0;
  while (::waitpid(leader, &status, 0) < 0 && errno == EINTR) {
  }
}

std::optional<std::int64_t> integerArgument(const std::string& text) {
  return parseSignedDecimal(text);
}

}  // namespace

std::vector<std::string> UpdateFinish::arguments() const {
  return {std::string(option),  std::to_string(oldProcess), installed.string(),
          keptBundle.string(),  keptDirectory.string(),     version,
          std::to_string(build)};
}

std::optional<UpdateFinish> UpdateFinish::parse(const std::vector<std::string>& arguments) {
  if (arguments.size() != 6) return std::nullopt;
  const auto pid = integerArgument(arguments[0]);
  const auto build = integerArgument(arguments[5]);
  if (!pid || *pid <= 0 || *pid > INT32_MAX || !build || *build <= 0) return std::nullopt;
  UpdateFinish finish;
  finish.oldProcess = static_cast<pid_t>(*pid);
  finish.installed = arguments[1];
  finish.keptBundle = arguments[2];
  finish.keptDirectory = arguments[3];
  finish.version = arguments[4];
  finish.build = *build;
  finish.descriptorFile = paths::containerDirectory() / "bridge.json";
  for (const auto& path : {finish.installed, finish.keptBundle, finish.keptDirectory}) {
    if (!path.is_absolute()) return std::nullopt;
  }
  return finish;
}

bool descriptorNamesVersion(std::string_view descriptorText, pid_t pid, std::string_view version) {
  const auto json = nlohmann::json::parse(descriptorText, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return false;
  const auto process = json.find("processIdentifier");
  const auto bridgeVersion = json.find("bridgeVersion");
  if (process == json.end() || !process->is_number_integer() || bridgeVersion == json.end() ||
      !bridgeVersion->is_string()) {
    return false;
  }
  const auto& text = bridgeVersion->get_ref<const std::string&>();
  return process->get<std::int64_t>() == pid && text.size() > version.size() &&
         text.compare(0, version.size(), version) == 0 && text[version.size()] == ' ';
}

UpdateOutcome finishUpdate(const UpdateFinish& finish, UserDefaults defaults) {
  // Held until this process ends. The bridge may hold it for a moment while it looks whether
  // this finisher has started.
  auto lock = DirectoryLock::acquire(finish.keptDirectory);
  for (const auto lockDeadline = Clock::now() + finish.startLimit;
       !lock && lock.error() == EWOULDBLOCK && Clock::now() < lockDeadline;
       lock = DirectoryLock::acquire(finish.keptDirectory)) {
    std::this_thread::sleep_for(finish.pollInterval);
  }
  if (!lock) return UpdateOutcome::abandoned;

  // The old bridge shuts down within seconds; a bounded wait keeps a stuck one from holding
  // the update for ever (the new one then finds it running and hands over to it).
  const auto oldDeadline = Clock::now() + finish.startLimit;
  while (!processHasEnded(finish.oldProcess) && Clock::now() < oldDeadline) {
    std::this_thread::sleep_for(finish.pollInterval);
  }

  const pid_t child = startBundle(finish.installed);
  bool started = false;
  if (child > 0) {
    const auto deadline = Clock::now() + finish.startLimit;
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) break;  // exited before publishing
      const auto text = readFileAtMost(finish.descriptorFile, std::size_t{1} << 20);
      if (text && descriptorNamesVersion(*text, child, finish.version)) {
        started = true;
        break;
      }
      std::this_thread::sleep_for(finish.pollInterval);
    }
  }
  if (started) {
    removeTree(finish.keptDirectory);
    return UpdateOutcome::started;
  }

  if (child > 0) endSession(child);
  // One step: the old bundle takes its place again, the new one moves into the kept folder.
  if (::renameat2(AT_FDCWD, finish.keptBundle.c_str(), AT_FDCWD, finish.installed.c_str(),
                  RENAME_EXCHANGE) != 0) {
    return UpdateOutcome::rollBackFailed;
  }
  removeTree(finish.keptDirectory);
  (void)defaults.set(kRolledBackUpdateKey, {{"version", finish.version}, {"build", finish.build}});
  const pid_t old = startBundle(finish.installed);
  // Nobody waits for the old version: it keeps running after this process ends.
  return old > 0 ? UpdateOutcome::rolledBack : UpdateOutcome::rollBackFailed;
}

std::optional<RolledBackUpdate> takeRolledBackUpdate(UserDefaults& defaults) {
  const auto value = defaults.object(kRolledBackUpdateKey);
  if (!value) return std::nullopt;
  (void)defaults.remove(kRolledBackUpdateKey);
  if (!value->is_object()) return std::nullopt;
  const auto version = value->find("version");
  const auto build = value->find("build");
  if (version == value->end() || !version->is_string() || build == value->end() ||
      !build->is_number_integer()) {
    return std::nullopt;
  }
  return RolledBackUpdate{version->get<std::string>(), build->get<std::int64_t>()};
}

}  // namespace mevaro
