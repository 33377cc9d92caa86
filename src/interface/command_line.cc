#include "interface/command_line.h"

#include "interface/display_text.h"
#include "model/bridge_model.h"
#include "platform/localization.h"

namespace mevaro {

namespace {

std::string helpText() {
  return localized(MEVARO_TEXT(
      "Usage: mevaro-bridge [--install | --uninstall [--remove-settings] | --version | --help]\n\n"
      "Mevaro CLI Bridge lets Mevaro run AI analyses with the command-line tools installed on "
      "this computer. With a desktop it shows an icon in the tray; without one (no DISPLAY or "
      "WAYLAND_DISPLAY) it runs in the background until it receives SIGTERM, SIGINT or SIGHUP. "
      "It listens on 127.0.0.1 and tells Mevaro its port and token in bridge.json. One bridge "
      "runs per user: a second start asks the running one to show itself and exits.\n\n"
      "  --install          install the release this command belongs to for the current "
      "user, in ~/.local/lib/mevaro-bridge with the command ~/.local/bin/mevaro-bridge, after "
      "checking its signature\n"
      "  --uninstall        remove that installation; the settings stay\n"
      "  --remove-settings  with --uninstall, remove the settings too\n"
      "  --version          print the version and exit\n"
      "  --help             print this help and exit\n"));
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
  if (arguments.size() == 1 && first == "--install") return {Action::install, {}};
  if (first == "--uninstall" && arguments.size() == 1) return {Action::uninstall, {}};
  if (first == "--uninstall" && arguments.size() == 2 && arguments[1] == "--remove-settings") {
    return {Action::uninstall, {}, true};
  }
  const bool takesNoMore = first == "--version" || first == "--help" || first == "-h" ||
                           first == "--install" || first == "--uninstall";
  const std::string& unknown = takesNoMore ? arguments[1] : first;
  return {Action::failAndExit,
          localized(MEVARO_TEXT("mevaro-bridge: unknown argument {1}"), {displayText(unknown)}) +
              "\n\n" + helpText()};
}

}  // namespace mevaro
