/*
 * Turns the settings form's argument text into a list and judges whether the configured program
 * can run. availability tests the cheapest conditions first and asks the injected file system only
 * once the path is absolute.
 */
#include "localcommand/local_command_configuration.h"

#include "platform/line_breaks.h"
#include "platform/text.h"

namespace mevaro {

std::vector<std::string> BridgeLocalCommandConfiguration::argumentsFromLines(
    std::string_view text) {
  std::vector<std::string> arguments;
  for (std::string_view line : splitAtLineBreaks(text)) {
    const std::u32string scalars = text::toScalars(line);
    // all_of holds on an empty range, so empty lines are dropped here as well as lines made only
    // of white space.
    if (std::all_of(scalars.begin(), scalars.end(), text::isWhitespace)) continue;
    arguments.emplace_back(line);
  }
  return arguments;
}

BridgeLocalCommandAvailability BridgeLocalCommandConfiguration::availability(
    const LocalCommandFileSystem& fileSystem) const {
  using Entry = LocalCommandFileSystem::Entry;
  if (executablePath.empty()) return BridgeLocalCommandAvailability::notSetUp;
  // A relative path is notFound without any file system call.
  if (executablePath.front() != '/') return BridgeLocalCommandAvailability::notFound;
  const Entry entry = fileSystem.entryAt(executablePath);
  if (entry == Entry::none) return BridgeLocalCommandAvailability::notFound;
  // A directory can pass the execute test, so it is sorted out before that test.
  if (entry == Entry::directory) return BridgeLocalCommandAvailability::notExecutable;
  if (!fileSystem.isExecutableFile(executablePath)) {
    return BridgeLocalCommandAvailability::notExecutable;
  }
  // Being enabled matters only once the program is usable, so a broken path is reported even when
  // the command is turned off.
  return isEnabled ? BridgeLocalCommandAvailability::ready
                   : BridgeLocalCommandAvailability::disabled;
}

}  // namespace mevaro
