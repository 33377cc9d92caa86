// The mevaro-bridge executable: the tray app on a desktop, the same bridge headless without
// a display.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/display_probe.h"
#include "app/install_commands.h"
#include "app/shell.h"
#include "interface/command_line.h"
#include "platform/event_loop.h"
#include "platform/localization.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "platform/terminal.h"
#include "platform/user_defaults.h"
#include "update/finish/update_finisher.h"
#include "update/https/update_test_feed.h"
#include "update/self_update.h"

namespace {

// Whether to start the tray app. Qt aborts when no display it tries answers, so a display
// that is named but does not answer means the headless bridge, with a line saying why; where
// only one of two named displays answers, Qt is told to take that one.
bool trayAppCanStart() {
  using namespace mevaro;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string chosen = platform != nullptr ? platform : "";
  if (!chosen.empty() && chosen.find("xcb") == std::string::npos &&
      chosen.find("wayland") == std::string::npos) {
    return true;  // a platform of Qt's own choice, such as offscreen
  }
  const DisplayProbe displays = probeDisplays();
  if (displays.x11 || displays.wayland) {
    if (chosen.empty() && displays.x11 != displays.wayland) {
      ::setenv("QT_QPA_PLATFORM", displays.x11 ? "xcb" : "wayland", 1);
    }
    return true;
  }
  if (!displays.named.empty()) {
    const std::string reason =
        localized(MEVARO_TEXT("display {1} cannot be reached"), {displays.named});
    std::fprintf(stderr, "%s\n",
                 localized(MEVARO_TEXT("mevaro-bridge: the tray icon is not available ({1}); the "
                                       "bridge runs without it."),
                           {reason})
                     .c_str());
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mevaro;

  // Before any thread exists, so no write to a departed client or tool can end the bridge.
  ignoreBrokenPipeSignals();

  // The old version, started from its kept bundle by an update, finishes it (see
  // update_finisher.h); no person types this.
  if (argc > 1 && argv[1] == UpdateFinish::option) {
    auto finish = UpdateFinish::parse(std::vector<std::string>(argv + 2, argv + argc));
    if (!finish) return 2;
    finish->startLimit = withTestStartLimit(finish->startLimit);
    return finishUpdate(*finish, UserDefaults::standard()) == UpdateOutcome::started ? EXIT_SUCCESS
                                                                                     : EXIT_FAILURE;
  }

  // The system package's build leaves installing to the package manager: no --install there.
  const CommandLineSetting setting{selfUpdateEnabled(), terminalColumns(STDOUT_FILENO),
                                   terminalColumns(STDERR_FILENO)};
  const auto answer = readCommandLine(std::vector<std::string>(argv + 1, argv + argc), setting);
  switch (answer.action) {
    case CommandLineAnswer::Action::printAndExit:
      std::fputs(answer.text.c_str(), stdout);
      return EXIT_SUCCESS;
    case CommandLineAnswer::Action::failAndExit:
      std::fputs(answer.text.c_str(), stderr);
      return 2;
    case CommandLineAnswer::Action::install:
      return runInstallCommand(answer.allowUnsigned);
    case CommandLineAnswer::Action::uninstall:
      return runUninstallCommand(answer.removeSettings);
    case CommandLineAnswer::Action::run:
      break;
  }

  // One bridge per user, decided before either shell starts. A later start hands over to the
  // running bridge and leaves its bridge.json alone.
  std::optional<InstanceLock> instance;
  auto claim = claimInstance(paths::instanceDirectory());
  if (!claim) {
    // The bridge still starts: a lock that cannot be made must not keep it from running.
    std::fprintf(stderr, "%s\n",
                 localized(MEVARO_TEXT("Mevaro CLI Bridge could not check whether it is already "
                                       "running: {1}"),
                           {claim.error().message()})
                     .c_str());
  } else if (const auto* other = std::get_if<OtherInstance>(&*claim)) {
    const std::string line =
        other->pid > 0
            ? localized(MEVARO_TEXT("Mevaro CLI Bridge is already running (process {1})."),
                        {std::to_string(other->pid)})
            : localized(MEVARO_TEXT("Mevaro CLI Bridge is already running."));
    std::fprintf(stderr, "%s\n", line.c_str());
    return EXIT_SUCCESS;
  } else {
    instance.emplace(std::get<InstanceLock>(std::move(*claim)));
  }
  const int showRequests = instance ? instance->showRequestSocket() : -1;

  if (trayAppCanStart()) {
    if (auto status = runTrayAppModule(argc, argv, showRequests)) return *status;
  }
  return runHeadless(showRequests);
}
