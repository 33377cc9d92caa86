#include "interface/command_line.h"

#include "interface/display_text.h"
#include "model/bridge_model.h"
#include "platform/localization.h"

namespace mevaro {

namespace {

std::string helpText() {
  return localized(MEVARO_TEXT(
      "Usage: mevaro-bridge [--version | --help]\n\nMevaro CLI Bridge lets Mevaro run "
      "AI analyses with the command-line tools installed on this computer. With a "
      "desktop it shows an icon in the tray; without one (no DISPLAY or "
      "WAYLAND_DISPLAY) it runs in the background until it receives SIGTERM, SIGINT "
      "or SIGHUP. It listens on 127.0.0.1 and tells Mevaro its port and token in bridge.json.\n\n"
      "  --version  print the version and exit\n"
      "  --help     print this help and exit\n"));
}

}  // namespace

CommandLineAnswer readCommandLine(const std::vector<std::string>& arguments) {
  using Action = CommandLineAnswer::Action;
  if (arguments.empty()) return {};
  const std::string& first = arguments.front();
  if (arguments.size() == 1 && first == "--version") {
    return {Action::printAndExit, "Mevaro CLI Bridge " + BridgeModel::version() + "\n"};
  }
  if (arguments.size() == 1 && (first == "--help" || first == "-h")) {
    return {Action::printAndExit, helpText()};
  }
  const std::string& unknown =
      first == "--version" || first == "--help" || first == "-h" ? arguments[1] : first;
  return {Action::failAndExit,
          localized(MEVARO_TEXT("mevaro-bridge: unknown argument {1}"), {displayText(unknown)}) +
              "\n\n" + helpText()};
}

}  // namespace mevaro
