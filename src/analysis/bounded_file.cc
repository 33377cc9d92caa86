/*
 * Reads a bounded prefix of a file another program writes. It loops over read until the limit, end
 * of file or an empty non-blocking pipe, and it also builds FileSystemError text from an errno
 * value.
 */
#include "analysis/bounded_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace mevaro {

Result<std::string, int> readAtMost(const std::filesystem::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return makeUnexpected(errno);
  std::string bytes;
  char buffer[64 * 1024];
  while (bytes.size() < limit) {
    // Each read asks for no more than the bytes still allowed, so the result never exceeds limit.
    const std::size_t wanted = std::min(sizeof buffer, limit - bytes.size());
    const ssize_t n = ::read(fd, buffer, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A FIFO whose writer is still there but silent: what arrived so far is all there is.
      if (errno == EAGAIN) break;
      const int error = errno;
      ::close(fd);
      return makeUnexpected(error);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

OtherError fileSystemError(std::string_view what, const std::filesystem::path& path, int error) {
  // Example: ("cannot create directory", "/w/.agents", EACCES) gives "cannot create directory
  // /w/.agents: " followed by the system's text for EACCES.
  return OtherError{"FileSystemError",
                    std::string(what) + " " + path.string() + ": " +
                        std::error_code(error, std::generic_category()).message()};
}

}  // namespace mevaro
