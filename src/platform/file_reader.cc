#include "platform/file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/unique_fd.h"

namespace mevaro {

Result<std::string, std::error_code> readFileAtMost(const std::filesystem::path& path,
                                                    std::size_t limit) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return makeUnexpected(std::error_code(errno, std::system_category()));
  std::string bytes;
  char buffer[64 * 1024];
  while (bytes.size() < limit) {
    const std::size_t wanted = std::min(sizeof buffer, limit - bytes.size());
    const ssize_t n = ::read(fd.get(), buffer, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A FIFO whose writer is still there but silent: what arrived so far is all there is.
      if (errno == EAGAIN) break;
      return makeUnexpected(std::error_code(errno, std::system_category()));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace mevaro
