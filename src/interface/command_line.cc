/*
 * Builds the help text and turns the argument list into one CommandLineAnswer. helpText lays out
 * the usage forms, a paragraph on what the bridge does, and an options table fitted to the given
 * width. readCommandLine accepts only exact argument lists; for anything else it answers
 * failAndExit, naming the unknown argument and adding the help.
 */
#include "interface/command_line.h"

#include <algorithm>
#include <utility>

#include "interface/display_text.h"
#include "interface/wrapped_text.h"
#include "model/bridge_model.h"
#include "platform/localization.h"

namespace mevaro {

namespace {

// Below this many columns for the descriptions, they go under their options instead of beside.
constexpr std::size_t kNarrowestDescription = 24;

}  // namespace

std::string helpText(bool installCommands, std::size_t width) {
  // TRANSLATORS: Starts the lines of the command's forms in the help, as "Usage:" does
  const std::string usage = localized(MEVARO_TEXT("Usage:"));
  std::vector<std::string> forms = {"mevaro-bridge"};
  if (installCommands) {
    forms.emplace_back("mevaro-bridge --install [--allow-unsigned]");
    forms.emplace_back("mevaro-bridge --uninstall [--remove-settings]");
  }
  forms.emplace_back("mevaro-bridge --version | --help");
  std::string text;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    // Later forms are indented by the width of the usage word plus one, so they line up under the
    // first; with the English "Usage:" (6 columns) each lead is 7 columns and wrapped lines of a
    // form start at 9.
    const std::string lead = i == 0 ? usage + " " : std::string(textColumns(usage) + 1, ' ');
    text += wrapText(lead, forms[i], width, textColumns(lead) + 2) + "\n";
  }

  text += "\n";
  text += wrapText(
      {},
      localized(MEVARO_TEXT(
          "Mevaro CLI Bridge lets Mevaro run AI analyses with the command-line tools installed on "
          "this computer. With a desktop it shows an icon in the tray; without one (no DISPLAY or "
          "WAYLAND_DISPLAY) it runs in the background until it receives SIGTERM, SIGINT or "
          "SIGHUP. It listens on 127.0.0.1 and tells Mevaro its port and token in bridge.json. "
          "One bridge runs per user: a second start asks the running one to show itself and "
          "exits.")),
      width, 0);
  text += "\n\n";

  std::vector<std::pair<std::string, std::string>> options;
  if (installCommands) {
    options.emplace_back("--install",
                         localized(MEVARO_TEXT("install the release this command belongs to for "
                                               "the current user, in ~/.local/lib/mevaro-bridge "
                                               "with the command ~/.local/bin/mevaro-bridge, "
                                               "after checking its signature")));
    options.emplace_back(
        "--allow-unsigned",
        localized(MEVARO_TEXT("with --install, replace a signed installation even though this "
                              "build cannot check signatures")));
    options.emplace_back("--uninstall",
                         localized(MEVARO_TEXT("remove that installation; the settings stay")));
    options.emplace_back("--remove-settings",
                         localized(MEVARO_TEXT("with --uninstall, remove the settings too")));
  }
  options.emplace_back("--version", localized(MEVARO_TEXT("print the version and exit")));
  options.emplace_back("--help", localized(MEVARO_TEXT("print this help and exit")));
  std::size_t flagColumns = 0;
  for (const auto& option : options) flagColumns = std::max(flagColumns, option.first.size());
  // With the install commands the longest flag is --remove-settings (17), so descriptions start at
  // column 21 and stay beside their flags from 45 columns up; without them, --version (9) gives
  // column 13 and a threshold of 37.
  const std::size_t column = 2 + flagColumns + 2;
  const bool beside = width >= column + kNarrowestDescription;
  for (const auto& [flag, description] : options) {
    std::string lead = "  " + flag;
    if (beside) {
      lead.append(column - lead.size(), ' ');
      text += wrapText(lead, description, width, column) + "\n";
    } else {
      // Too narrow: the flag stands on its own line and its description is wrapped under it, six
      // columns in.
      text += lead + "\n" + wrapText("      ", description, width, 6) + "\n";
    }
  }
  return text;
}

CommandLineAnswer readCommandLine(const std::vector<std::string>& arguments,
                                  const CommandLineSetting& setting) {
  using Action = CommandLineAnswer::Action;
  // No arguments: the default answer, run.
  if (arguments.empty()) return {};
  const std::string& first = arguments.front();
  // --version and --help count only when alone; with anything after them they fall through to the
  // error below.
  if (arguments.size() == 1 && first == "--version") {
    return {Action::printAndExit, "Mevaro CLI Bridge " + BridgeModel::version() + "\n"};
  }
  if (arguments.size() == 1 && (first == "--help" || first == "-h")) {
    return {Action::printAndExit, helpText(setting.installCommands, setting.outputWidth)};
  }
  // In a build without install commands these stay false, so --install and --uninstall are
  // reported as unknown themselves.
  const bool install = setting.installCommands && first == "--install";
  const bool uninstall = setting.installCommands && first == "--uninstall";
  if (install && arguments.size() == 1) return {Action::install, {}};
  if (install && arguments.size() == 2 && arguments[1] == "--allow-unsigned") {
    // The fourth member is allowUnsigned; the third, removeSettings, stays false.
    return {Action::install, {}, false, true};
  }
  if (uninstall && arguments.size() == 1) return {Action::uninstall, {}};
  if (uninstall && arguments.size() == 2 && arguments[1] == "--remove-settings") {
    return {Action::uninstall, {}, true};
  }
  // Every accepted single-argument form has returned above, so when takesNoMore holds a second
  // argument exists and is the one named; for example, --uninstall --allow-unsigned names
  // --allow-unsigned.
  const bool takesNoMore =
      first == "--version" || first == "--help" || first == "-h" || install || uninstall;
  const std::string& unknown = takesNoMore ? arguments[1] : first;
  // The help after the error is wrapped to errorWidth, since failAndExit text goes to standard
  // error.
  return {Action::failAndExit,
          localized(MEVARO_TEXT("mevaro-bridge: unknown argument {1}"), {displayText(unknown)}) +
              "\n\n" + helpText(setting.installCommands, setting.errorWidth)};
}

}  // namespace mevaro
