// The tray app lives in a module of its own (mevaro-bridge-tray.so), loaded only when there
// is a display, so that the headless bridge never maps the toolkit's libraries.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell.h"
#include "platform/localization.h"
#include "platform/shared_library.h"
#include "update/bundle/application_bundle.h"

namespace mevaro {

namespace {

std::vector<std::filesystem::path> moduleCandidates() {
  std::vector<std::filesystem::path> candidates;
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) candidates.push_back(self.parent_path() / kTrayModuleName);
  candidates.push_back(std::filesystem::path(MEVARO_TRAY_MODULE_DIR) / kTrayModuleName);
  return candidates;
}

}  // namespace

std::optional<int> runTrayAppModule(int argc, char** argv, int showRequestSocket) {
  std::string problem;
  for (const auto& candidate : moduleCandidates()) {
    if (!std::filesystem::exists(candidate)) continue;
    // Every symbol is bound at once: a module that does not fit this executable fails here,
    // not halfway through.
    const auto module = SharedLibrary::open(candidate.c_str());
    if (!module) {
      problem = module.error();
      continue;
    }
    int (*entry)(int, char**, int) = nullptr;
    if (auto found = module->find("mevaroRunTrayApp", entry); !found) {
      problem = found.error();
      continue;
    }
    // The module stays loaded until the process ends: Qt's exit handlers live in it.
    return entry(argc, argv, showRequestSocket);
  }
  std::fprintf(stderr, "%s\n",
               localized(MEVARO_TEXT("mevaro-bridge: the tray icon is not available ({1}); the "
                                     "bridge runs without it."),
                         {problem.empty() ? std::string(kTrayModuleName) : problem})
                   .c_str());
  return std::nullopt;
}

}  // namespace mevaro
