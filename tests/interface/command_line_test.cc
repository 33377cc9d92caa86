#include "interface/command_line.h"

#include <gtest/gtest.h>

#include "model/bridge_model.h"

namespace mevaro {
namespace {

using Action = CommandLineAnswer::Action;

TEST(CommandLineTest, AnswersVersionAndHelpAndRefusesTheRest) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    Action action;
    std::string startsWith;
    bool removeSettings = false;
  } kCases[] = {
      {"no arguments", {}, Action::run, ""},
      {"--version",
       {"--version"},
       Action::printAndExit,
       "Mevaro CLI Bridge " + BridgeModel::version() + "\n"},
      {"--help",
       {"--help"},
       Action::printAndExit,
       "Usage: mevaro-bridge [--install | --uninstall [--remove-settings] | --version | --help]"},
      {"--install", {"--install"}, Action::install, ""},
      {"--uninstall", {"--uninstall"}, Action::uninstall, ""},
      {"--uninstall with settings",
       {"--uninstall", "--remove-settings"},
       Action::uninstall,
       "",
       true},
      {"--remove-settings alone",
       {"--remove-settings"},
       Action::failAndExit,
       "mevaro-bridge: unknown argument --remove-settings\n"},
      {"more after --install",
       {"--install", "--remove-settings"},
       Action::failAndExit,
       "mevaro-bridge: unknown argument --remove-settings\n"},
      {"-h", {"-h"}, Action::printAndExit, "Usage: mevaro-bridge"},
      {"an unknown option",
       {"--port=1"},
       Action::failAndExit,
       "mevaro-bridge: unknown argument --port=1\n\nUsage:"},
      {"more after --version",
       {"--version", "x"},
       Action::failAndExit,
       "mevaro-bridge: unknown argument x\n"},
      {"a control character is not echoed raw",
       {"\x1b[2J"},
       Action::failAndExit,
       "mevaro-bridge: unknown argument  [2J\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto answer = readCommandLine(c.arguments);
    EXPECT_EQ(answer.action, c.action);
    EXPECT_EQ(answer.text.substr(0, c.startsWith.size()), c.startsWith);
    EXPECT_EQ(answer.removeSettings, c.removeSettings);
  }
}

}  // namespace
}  // namespace mevaro
