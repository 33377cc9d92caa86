/*
 * Locates a tool's executable and the folders to put in front of PATH when it runs. A configured
 * path is made absolute, normalized and tested on its own; without one, resolve walks the
 * candidate list and returns the first entry that is an executable regular file. That list is the
 * fixed install folders, then the process's PATH, then the login shell's last-read PATH, each
 * joined with the tool's raw name and kept in first-seen order without repeats. isExecutableFile
 * is the one test every lookup shares.
 */
#include "analysis/executable_resolver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "analysis/login_shell_path.h"
#include "analysis/tool_install_places.h"
#include "platform/text.h"

namespace mevaro {

bool isExecutableFile(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows links, so a link to a regular file passes, while a directory fails here even
  // though access(X_OK) would accept its search bit.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> AnalysisExecutableResolver::resolve(
    AnalysisTool tool, std::string_view configuredPath) {
  const std::string trimmed = text::trimWhitespaceAndNewlines(configuredPath);
  if (!trimmed.empty()) {
    std::error_code error;
    // A failure here ends the lookup with nothing; the candidates are never tried when a path was
    // configured.
    std::filesystem::path path = std::filesystem::absolute(trimmed, error);
    if (error) return std::nullopt;
    // Removes "." and ".." by text alone, without following links: "/a/link/../b" becomes "/a/b"
    // wherever the link points.
    path = path.lexically_normal();
    if (isExecutableFile(path)) return path;
    return std::nullopt;
  }
  for (const auto& candidate : candidates(tool)) {
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> AnalysisExecutableResolver::candidates(AnalysisTool tool) {
  std::vector<std::filesystem::path> folders = ToolInstallPlaces::folders(tool);
  // Without install places there is no PATH fallback either, so any tool that ToolInstallPlaces
  // does not know resolves only through a configured path.
  if (folders.empty()) return {};
  const std::string name(rawValue(tool));
  std::vector<std::string> list;
  list.reserve(folders.size() + 16);
  for (const auto& folder : folders) list.push_back(folder.string() + "/" + name);
  // An unset PATH adds nothing; the login shell's directories are still appended.
  if (const char* searchPath = std::getenv("PATH")) {
    for (const std::string_view directory : text::splitDroppingEmpty(searchPath, ':')) {
      list.push_back(std::string(directory) + "/" + name);
    }
  }
  for (const std::string& directory : LoginShellSearchPath::directories()) {
    list.push_back(directory + "/" + name);
  }
  std::vector<std::filesystem::path> unique;
  std::vector<std::string> seen;
  for (auto& path : list) {
    // Strings are compared exactly: install folders arrive normalized but PATH entries do not, so
    // "/usr/bin/x" and "/usr//bin/x" are both kept.
    if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
    seen.push_back(path);
    unique.emplace_back(std::move(path));
  }
  return unique;
}

std::vector<std::filesystem::path> AnalysisExecutableResolver::searchPathFront(
    const std::filesystem::path& executable) {
  // For a bare relative name such as "claude", this is the empty path, which still becomes the
  // first entry.
  const std::filesystem::path folder = executable.lexically_normal().parent_path();
  std::vector<std::filesystem::path> front{folder};
  std::error_code error;
  // canonical needs the file to exist; when it fails, only the lexical folder and the helpers are
  // returned.
  const std::filesystem::path real = std::filesystem::canonical(executable, error);
  if (!error) front.push_back(real.parent_path());
  for (auto& helper : ToolInstallPlaces::helperFolders(folder)) front.push_back(std::move(helper));
  std::vector<std::filesystem::path> unique;
  for (auto& entry : front) {
    // Paths compare element by element, so the real folder is dropped when it equals the lexical
    // one.
    if (std::find(unique.begin(), unique.end(), entry) == unique.end()) {
      unique.push_back(std::move(entry));
    }
  }
  return unique;
}

}  // namespace mevaro
