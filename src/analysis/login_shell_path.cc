/*
 * Learns the login shell's PATH by running the shell with a script that prints PATH between two
 * markers, and keeps the parsed directories in file-scope state. refresh links the steps: it
 * builds the command, runs it through the given runner, parses the output and stores the result
 * under a mutex. An atomic flag turns away a second refresh while one is running. directories and
 * reset read or clear the kept list under the same mutex, and userShell picks the shell from
 * $SHELL or the password database.
 */
#include "analysis/login_shell_path.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "analysis/executable_resolver.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace mevaro {

namespace {

// parse searches for these exact strings, so the script and parse must use the same pair.
constexpr std::string_view kBegin = "_MEVARO_PATH_BEGIN_";
constexpr std::string_view kEnd = "_MEVARO_PATH_END_";
constexpr const char* kSetsid = "/usr/bin/setsid";

// kept is read and written only with the mutex held; reading is a separate flag and does not guard
// kept.
std::mutex mutex;
std::vector<std::string> kept;  // guarded by mutex
std::atomic<bool> reading{false};

std::optional<std::filesystem::path> usableShell(const char* value) {
  // Relative or empty values are rejected before the file is tested.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  if (!isExecutableFile(value)) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> LoginShellSearchPath::userShell() {
  if (auto shell = usableShell(std::getenv("SHELL"))) return shell;
  // sysconf may answer -1 when it has no limit; the buffer then falls back to 16384 bytes.
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user with no entry makes getpwuid_r return 0 and leave found null, so both cases must be
  // checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return usableShell(found->pw_shell);
}

AnalysisCommand LoginShellSearchPath::command(const std::filesystem::path& shell,
                                              std::chrono::duration<double> limit) {
  const std::string name = shell.filename().string();
  // `echo` and `;` mean the same in every shell family; printenv is an outside program, so
  // the PATH it prints is the one the shell exports to the programs it starts.
  const std::string script =
      "echo " + std::string(kBegin) + "; printenv PATH; echo " + std::string(kEnd);
  // The vector starts with the shell itself: [shell, -i, -l, -c, script] for bash, [shell, -i, -c,
  // script] for csh.
  std::vector<std::string> arguments{shell.string(), "-i"};
  if (name != "csh" && name != "tcsh") arguments.emplace_back("-l");
  arguments.insert(arguments.end(), {"-c", script});

  AnalysisCommand command;
  if (isExecutableFile(kSetsid)) {
    // A session of its own has no controlling terminal, so an interactive shell cannot take
    // the terminal of a bridge started from one.
    command.executableURL = kSetsid;
    // The result is [--wait, shell, -i, -l, -c, script]; with --wait, setsid waits for the shell
    // and returns its exit status.
    arguments.insert(arguments.begin(), "--wait");
  } else {
    command.executableURL = shell;
    // Without setsid the shell is the program itself, so its own path is removed and the arguments
    // begin with -i.
    arguments.erase(arguments.begin());
  }
  command.arguments = std::move(arguments);
  command.currentDirectoryURL = paths::homeDirectory();
  command.timeout = limit;
  return command;
}

std::vector<std::string> LoginShellSearchPath::parse(std::string_view output) {
  // The last begin marker is used, so any copy printed earlier by start-up output is skipped. For
  // example, "x_MEVARO_PATH_BEGIN_\n/usr/bin:/bin::/usr/bin\n_MEVARO_PATH_END_" yields
  // ["/usr/bin", "/bin"].
  const std::size_t begin = output.rfind(kBegin);
  if (begin == std::string_view::npos) return {};
  output.remove_prefix(begin + kBegin.size());
  const std::size_t end = output.find(kEnd);
  if (end == std::string_view::npos) return {};
  const std::string_view value = text::whitespaceAndNewlinesTrimmedView(output.substr(0, end));
  std::vector<std::string> directories;
  for (const std::string_view entry : text::splitDroppingEmpty(value, ':')) {
    // Relative entries and entries that span a line break are dropped.
    if (entry.front() != '/' || entry.find('\n') != std::string_view::npos) continue;
    std::string directory(entry);
    if (std::find(directories.begin(), directories.end(), directory) == directories.end()) {
      directories.push_back(std::move(directory));
    }
  }
  return directories;
}

bool LoginShellSearchPath::refresh(AnalysisCommandRunning& runner,
                                   std::optional<std::filesystem::path> shell,
                                   std::chrono::duration<double> limit) {
  // exchange returns the old value, so when a read is already under way this call leaves the flag
  // set and answers false. A missing shell answers false without touching the flag.
  if (!shell || reading.exchange(true)) return false;
  // An empty stop token means the read cannot be cancelled; only its time limit ends it.
  const auto result = runner.run(command(*shell, limit), AnalysisTool::unrecognized, {});
  // The flag is cleared before the result is examined, so a failed read does not block later ones.
  reading = false;
  if (!result) return false;
  std::vector<std::string> directories = parse(result->standardOutput);
  // A read with no usable directories leaves the kept list as it was.
  if (directories.empty()) return false;
  const std::lock_guard lock(mutex);
  // An unchanged list answers false, so callers only react when the directories differ.
  if (directories == kept) return false;
  kept = std::move(directories);
  return true;
}

std::vector<std::string> LoginShellSearchPath::directories() {
  const std::lock_guard lock(mutex);
  // Returns a copy, so the caller holds nothing that a later refresh could change.
  return kept;
}

void LoginShellSearchPath::reset() {
  const std::lock_guard lock(mutex);
  kept.clear();
}

}  // namespace mevaro
