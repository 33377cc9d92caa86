// The mevaro-bridge executable: the tray app on a desktop, the same bridge headless without
// a display.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell.h"
#include "interface/command_line.h"
#include "platform/event_loop.h"
#include "platform/user_defaults.h"
#include "update/update_finisher.h"

namespace {

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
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
    const auto finish = UpdateFinish::parse(std::vector<std::string>(argv + 2, argv + argc));
    if (!finish) return 2;
    return finishUpdate(*finish, UserDefaults::standard()) == UpdateOutcome::started ? EXIT_SUCCESS
                                                                                     : EXIT_FAILURE;
  }

  const auto answer = readCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (answer.action) {
    case CommandLineAnswer::Action::printAndExit:
      std::fputs(answer.text.c_str(), stdout);
      return EXIT_SUCCESS;
    case CommandLineAnswer::Action::failAndExit:
      std::fputs(answer.text.c_str(), stderr);
      return 2;
    case CommandLineAnswer::Action::run:
      break;
  }
  if (hasDisplay()) {
    if (auto status = runTrayAppModule(argc, argv)) return *status;
  }
  return runHeadless();
}
