// What both shells share: the bridge's model over its default stores, and the console line.

#include <cstdio>

#include "app/shell.h"
#include "localcommand/local_command_store.h"
#include "model/descriptor.h"
#include "platform/user_defaults.h"
#include "update/bridge_update_backend.h"
#include "update/self_update.h"

namespace mevaro {

Result<std::shared_ptr<BridgeModel>, std::error_code> makeBridgeModel(MainThreadExecutor& executor,
                                                                      bool showsWorkingTasks) {
  // Made in a function of its own: filled in place here, GCC's -Wmaybe-uninitialized misreads
  // the optional members' moves in the sanitizer build.
  const auto options = [showsWorkingTasks] {
    BridgeModel::Options made;
    made.followWorkingTasks = showsWorkingTasks;
    return made;
  };
  return BridgeModel::create(executor, nullptr,
                             BridgeDescriptorStore(BridgeDescriptorStore::defaultFileURL()),
                             BridgeLocalCommandStore(UserDefaults::standard()), options());
}

std::shared_ptr<BridgeUpdateController> makeUpdateController(
    MainThreadExecutor& executor, BridgeUpdateController::Options options) {
  options.selfUpdate = selfUpdateEnabled();
  return BridgeUpdateController::create(executor, UserDefaults::standard(),
                                        InstallerUpdateBackend::standard(), std::move(options));
}

void writeConsoleLine(const std::string& line) {
  // Also when standard error is not a terminal: under the systemd user unit it is the journal.
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace mevaro
