// The tray app lives in a module of its own (mevaro-bridge-tray.so), loaded only when there
// is a display, so that the headless bridge never maps the toolkit's libraries.

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell.h"
#include "platform/localization.h"
#include "update/application_bundle.h"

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
    // RTLD_NOW: a module that does not fit this executable fails here, not halfway through.
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* reason = ::dlerror();
      problem = reason ? reason : candidate.string();
      continue;
    }
    using Entry = int (*)(int, char**, int);
    ::dlerror();  // dlsym reports through dlerror alone; start from a clear one
    auto entry = reinterpret_cast<Entry>(::dlsym(module, "mevaroRunTrayApp"));
    if (!entry) {
      const char* reason = ::dlerror();
      problem = reason ? reason : candidate.string() + ": mevaroRunTrayApp";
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
