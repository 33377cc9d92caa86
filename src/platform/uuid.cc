#include "platform/uuid.h"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <cerrno>

namespace mevaro {

UUID UUID::random() {
  UUID id;
  // One getrandom call; libuuid's own generator adds five more system calls to each UUID
  // (it reseeds a fallback generator from the process and user ids every time), and every
  // request makes several.
  ssize_t got = 0;
  do {
    got = ::getrandom(id.bytes.data(), id.bytes.size(), GRND_NONBLOCK);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(id.bytes.size())) {
    // The kernel's pool is not ready yet (early at boot) or the call is missing.
    uuid_generate_random(id.bytes.data());
    return id;
  }
  // RFC 9562: version 4 in the high nibble of byte 6, variant 10 in the top bits of byte 8.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

std::string UUID::upperString() const {
  char text[37];
  uuid_unparse_upper(bytes.data(), text);
  return text;
}

std::string UUID::lowerString() const {
  char text[37];
  uuid_unparse_lower(bytes.data(), text);
  return text;
}

}  // namespace mevaro
