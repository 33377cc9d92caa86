/*
 * Reads the column count of a terminal descriptor through TIOCGWINSZ, returning the caller's
 * fallback otherwise.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace mevaro {

std::size_t terminalColumns(int fd, std::size_t otherwise) {
  winsize size{};
  if (::isatty(fd) == 1 && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return otherwise;
}

}  // namespace mevaro
