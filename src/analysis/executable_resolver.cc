#include "analysis/executable_resolver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/paths.h"
#include "platform/text.h"

namespace mevaro {

namespace {

constexpr const char* kLinuxbrewBin = "/home/linuxbrew/.linuxbrew/bin/";

}  // namespace

bool isExecutableFile(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> AnalysisExecutableResolver::resolve(
    AnalysisTool tool, std::string_view configuredPath) {
  const std::string trimmed = text::trimWhitespaceAndNewlines(configuredPath);
  if (!trimmed.empty()) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(trimmed, error);
    if (error) return std::nullopt;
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
  const std::string userBin = paths::userProgramFolder().string() + "/";
  const std::string localBin = std::string(paths::kLocalProgramFolder) + "/";
  const std::string name(rawValue(tool));
  std::vector<std::string> list;
  switch (tool) {
    case AnalysisTool::codex:
      list = {kLinuxbrewBin + name, localBin + name, userBin + name};
      break;
    case AnalysisTool::claude:
    case AnalysisTool::antigravity:
      list = {userBin + name, kLinuxbrewBin + name, localBin + name};
      break;
    default:
      return {};
  }
  if (const char* searchPath = std::getenv("PATH")) {
    for (const std::string_view directory : text::splitDroppingEmpty(searchPath, ':')) {
      list.push_back(std::string(directory) + "/" + name);
    }
  }
  std::vector<std::filesystem::path> unique;
  std::vector<std::string> seen;
  for (auto& path : list) {
    if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
    seen.push_back(path);
    unique.emplace_back(std::move(path));
  }
  return unique;
}

}  // namespace mevaro
