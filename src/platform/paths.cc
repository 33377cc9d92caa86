#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_reader.h"
#include "platform/private_directory.h"
#include "platform/text.h"

namespace mevaro::paths {

namespace {

// Far more than the few lines the file holds; only its beginning is read.
constexpr std::size_t kMaximumUserDirsBytes = std::size_t{64} * 1024;

// A variable that is unset and one that is set to nothing mean the same here.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The XDG base directory rules ignore relative values.
std::optional<std::filesystem::path> absoluteEnvironmentPath(const char* name) {
  auto value = environment(name);
  if (!value || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::filesystem::path passwordDatabaseHome() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    if (buffer.size() > (1u << 20)) return "/";
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return "/";
  return found->pw_dir;
}

// One value of user-dirs.dirs: a double-quoted shell word that is either "$HOME/..." or an
// absolute path, with backslash escapes. Anything else is not a usable directory.
std::optional<std::filesystem::path> parseUserDirValue(std::string_view raw,
                                                       const std::filesystem::path& home) {
  while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
  if (raw.empty() || raw.front() != '"') return std::nullopt;
  raw.remove_prefix(1);
  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      value.push_back(raw[++i]);
    } else if (c == '"') {
      closed = true;
      break;
    } else {
      value.push_back(c);
    }
  }
  if (!closed) return std::nullopt;
  constexpr std::string_view kHome = "$HOME";
  if (value.compare(0, kHome.size(), kHome) == 0) {
    std::string_view rest = std::string_view(value).substr(kHome.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;  // "$HOMEX" is not $HOME
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return rest.empty() ? home : home / rest;
  }
  if (value.empty() || value.front() != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

// A relative HOME would put the bridge's folders under whatever the working directory is.
std::filesystem::path homeDirectory() {
  if (auto home = absoluteEnvironmentPath("HOME")) return *home;
  return passwordDatabaseHome();
}

std::filesystem::path configDirectory() {
  if (auto dir = absoluteEnvironmentPath("XDG_CONFIG_HOME")) return *dir;
  return homeDirectory() / ".config";
}

std::filesystem::path dataDirectory() {
  if (auto dir = absoluteEnvironmentPath("XDG_DATA_HOME")) return *dir;
  return homeDirectory() / ".local" / "share";
}

std::filesystem::path containerDirectory() {
  return dataDirectory() / "Q4ZT7RW2NX.net.lumquist.mevaro";
}

std::filesystem::path bridgeDefaultsFile() {
  return configDirectory() / "net.lumquist.mevaro.bridge.json";
}

std::filesystem::path sharedDefaultsFile() {
  return configDirectory() / "Q4ZT7RW2NX.net.lumquist.mevaro.json";
}

std::filesystem::path temporaryDirectory() {
  if (auto dir = environment("TMPDIR")) return *dir;
  return "/tmp";
}

// The file that `xdg-user-dir DOWNLOAD` reads, parsed here instead of starting a process.
// The last assignment wins, as when the shell sources the file.
std::filesystem::path downloadsDirectory() {
  const std::filesystem::path home = homeDirectory();
  std::optional<std::filesystem::path> found;
  // A missing or unreadable file names no folder.
  const std::string file =
      readFileAtMost(configDirectory() / "user-dirs.dirs", kMaximumUserDirsBytes).value_or("");
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
  for (std::string_view view : text::splitDroppingEmpty(file, '\n')) {
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    if (view.compare(0, kKey.size(), kKey) != 0) continue;
    if (auto value = parseUserDirValue(view.substr(kKey.size()), home)) found = *value;
  }
  return found ? *found : home / "Downloads";
}

std::filesystem::path autostartFile() {
  return configDirectory() / "autostart" / "net.lumquist.mevaro.bridge.desktop";
}

std::filesystem::path userProgramFolder() { return homeDirectory() / ".local" / "bin"; }

std::vector<std::filesystem::path> programFolders() {
  return {userProgramFolder(), kLocalProgramFolder, kSystemProgramFolder};
}

// A runtime directory that another user owns or may enter, or a link that could be turned
// elsewhere, would let that user take the lock or answer in the bridge's place.
std::filesystem::path instanceDirectory() {
  auto runtime = absoluteEnvironmentPath("XDG_RUNTIME_DIR");
  if (runtime && !isPrivateDirectory(*runtime)) runtime.reset();
  return (runtime ? *runtime : dataDirectory()) / "net.lumquist.mevaro.bridge";
}

}  // namespace mevaro::paths
