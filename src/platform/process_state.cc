#include "platform/process_state.h"

#include <signal.h>

#include <cerrno>
#include <string>

#include "platform/file_reader.h"
#include "platform/process_stat.h"

namespace mevaro {

std::optional<char> stateFromStat(std::string_view statText) {
  const auto state = statField(statText, 3);
  if (!state) return std::nullopt;
  return state->front();
}

bool processHasEnded(pid_t pid) {
  if (pid < 1) return true;
  if (::kill(pid, 0) != 0 && errno != EPERM) return true;
  // The stat line is short; 4 KiB holds it whatever the command name.
  const auto stat = readFileAtMost("/proc/" + std::to_string(pid) + "/stat", 4096);
  // A process that ends between the two looks is gone by the time its file is read.
  if (!stat) {
    return stat.error() == std::errc::no_such_file_or_directory ||
           stat.error() == std::errc::no_such_process;
  }
  const auto state = stateFromStat(*stat);
  return state == 'Z' || state == 'X';
}

}  // namespace mevaro
