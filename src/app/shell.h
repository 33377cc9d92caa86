#pragma once

// The two ways the bridge runs: as the tray app on a desktop, and headless without one. Both
// build the model the same way and share its start policy; each returns the exit status.

#include <memory>
#include <optional>
#include <string>

#include "interface/bridge_update_controller.h"
#include "model/bridge_model.h"
#include "platform/main_thread_executor.h"
#include "platform/result.h"

namespace mevaro {

// The bridge's model over its default stores; fails when no token can be made.
// `showsWorkingTasks`: the shell shows the running analyses (BridgeModel::workingTasks()).
[[nodiscard]] Result<std::shared_ptr<BridgeModel>, std::error_code> makeBridgeModel(
    MainThreadExecutor& executor, bool showsWorkingTasks);

// The update controller over the bridge's standard defaults and the running application.
std::shared_ptr<BridgeUpdateController> makeUpdateController(
    MainThreadExecutor& executor, BridgeUpdateController::Options options);

// Writes `line` to standard error: the terminal of a person who started the bridge, or the
// journal when the systemd user unit runs it.
void writeConsoleLine(const std::string& line);

// `showRequestSocket`: the running bridge's listening socket for show requests from later
// starts (single_instance.h), or -1; owned by the caller, which keeps it open until the shell
// returns.
int runHeadless(int showRequestSocket);
// In the tray module.
int runTrayApp(int argc, char** argv, int showRequestSocket);
// Loads the tray module and runs the tray app; nothing, after a line on standard error,
// when the module cannot be loaded.
std::optional<int> runTrayAppModule(int argc, char** argv, int showRequestSocket);

}  // namespace mevaro
