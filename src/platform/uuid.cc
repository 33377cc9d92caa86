#include "platform/uuid.h"

#include <uuid/uuid.h>

namespace mevaro {

UUID UUID::random() {
  UUID id;
  uuid_generate_random(id.bytes.data());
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
