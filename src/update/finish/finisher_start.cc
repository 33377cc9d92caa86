#include "update/finish/finisher_start.h"

#include <cerrno>
#include <cstdio>
#include <thread>

#include "update/bundle/application_bundle.h"
#include "update/finish/directory_lock.h"
#include "update/finish/leftover_sweep.h"
#include "update/finish/update_finisher.h"
#include "update/tool_process.h"

namespace mevaro {

Result<void, BridgeSystemError> startFinisher(const StagedUpdate& staged,
                                              const std::filesystem::path& installed,
                                              std::int32_t pid, std::chrono::milliseconds limit) {
  // The old bundle is kept under a name of its own, which no sweep of unfinished work
  // directories takes for one of its leftovers while the new version starts.
  std::string name = staged.workDirectory.filename().string();
  if (name.starts_with(kWorkDirectoryPrefix)) name.erase(0, kWorkDirectoryPrefix.size());
  const auto kept = staged.workDirectory.parent_path() / (std::string(kKeptBundlePrefix) + name);
  if (::rename(staged.workDirectory.c_str(), kept.c_str()) != 0) {
    return makeUnexpected(BridgeSystemError{std::error_code(errno, std::system_category()),
                                            staged.workDirectory.string()});
  }
  UpdateFinish finish;
  finish.oldProcess = pid;
  finish.installed = installed;
  finish.keptBundle = kept / staged.application.filename();
  finish.keptDirectory = kept;
  finish.version = staged.manifest.version;
  finish.build = staged.manifest.build;
  const auto executable = bundleExecutablePath(finish.keptBundle);
  // Told by the place the user knows it from: the old bundle goes back there.
  const auto keepWorkDirectory = [&](int error) {
    ::rename(kept.c_str(), staged.workDirectory.c_str());
    return makeUnexpected(BridgeSystemError{std::error_code(error, std::system_category()),
                                            bundleExecutablePath(installed).string()});
  };
  if (auto started = startDetached(executable, finish.arguments()); !started) {
    return keepWorkDirectory(started.error().code.value());
  }
  // The finisher locks the kept folder first thing. Until it does, nobody is known to bring
  // the new version up; a finisher that comes later finds the folder gone and does nothing.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      const auto probe = DirectoryLock::acquire(kept);
      if (!probe && probe.error() == EWOULDBLOCK) return {};
      // Still holding the lock: a finisher that starts now cannot take the folder.
      if (std::chrono::steady_clock::now() >= deadline) return keepWorkDirectory(ESRCH);
    }  // lets go of the lock, for the finisher to take
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace mevaro
