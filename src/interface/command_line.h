#pragma once

// The executable's few arguments: "--version" and "--help" answer and exit; the bridge
// itself takes no options (its settings live in the defaults domains).

#include <string>
#include <vector>

namespace mevaro {

struct CommandLineAnswer {
  enum class Action { run, printAndExit, failAndExit };
  Action action = Action::run;
  std::string text;  // for printAndExit (to stdout) and failAndExit (to stderr)
};

// `arguments` without the program name.
CommandLineAnswer readCommandLine(const std::vector<std::string>& arguments);

}  // namespace mevaro
