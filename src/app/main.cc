// The mevaro-bridge executable: the tray app on a desktop, the same bridge headless without
// a display.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell.h"
#include "interface/command_line.h"
#include "platform/event_loop.h"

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
  return hasDisplay() ? runTrayApp(argc, argv) : runHeadless();
}
