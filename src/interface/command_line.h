#pragma once

// The executable's few arguments: "--version" and "--help" answer and exit; "--install" and
// "--uninstall [--remove-settings]" manage the per-user installation and exit, in builds that
// update themselves (the system package's build leaves installing to the package manager and
// does not know them); the bridge itself takes no options (its settings live in the defaults
// domains).

#include <cstddef>
#include <string>
#include <vector>

namespace mevaro {

struct CommandLineAnswer {
  enum class Action { run, printAndExit, failAndExit, install, uninstall };
  Action action = Action::run;
  std::string text;             // for printAndExit (to stdout) and failAndExit (to stderr)
  bool removeSettings = false;  // for uninstall
  bool allowUnsigned = false;   // for install: --allow-unsigned
};

// What the answer may offer and where it is read.
struct CommandLineSetting {
  bool installCommands = true;   // --install and --uninstall exist in this build
  std::size_t outputWidth = 80;  // columns of standard output, for --help
  std::size_t errorWidth = 80;   // columns of standard error, for the help after an error
};

// `arguments` without the program name.
CommandLineAnswer readCommandLine(const std::vector<std::string>& arguments,
                                  const CommandLineSetting& setting = {});

// The help, wrapped to `width` columns, naming only what the build can do.
std::string helpText(bool installCommands, std::size_t width);

}  // namespace mevaro
