#include "platform/secure_random.h"

#include <sys/random.h>

#include <cerrno>

namespace mevaro {

Result<std::vector<std::uint8_t>, std::error_code> secureRandomBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::size_t filled = 0;
  // A signal may interrupt the call or cut a large request short; both are retried.
  while (filled < count) {
    const ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return makeUnexpected(std::error_code(errno, std::system_category()));
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace mevaro
