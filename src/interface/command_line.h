#pragma once

// The executable's few arguments: "--version" and "--help" answer and exit; "--install" and
// "--uninstall [--remove-settings]" manage the per-user installation and exit; the bridge
// itself takes no options (its settings live in the defaults domains).

#include <string>
#include <vector>

namespace mevaro {

struct CommandLineAnswer {
  enum class Action { run, printAndExit, failAndExit, install, uninstall };
  Action action = Action::run;
  std::string text;             // for printAndExit (to stdout) and failAndExit (to stderr)
  bool removeSettings = false;  // for uninstall
};

// `arguments` without the program name.
CommandLineAnswer readCommandLine(const std::vector<std::string>& arguments);

}  // namespace mevaro
