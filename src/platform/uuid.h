#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace mevaro {

// A random (version 4) UUID, compared by value.
struct UUID {
  std::array<std::uint8_t, 16> bytes{};

  static UUID random();
  std::string upperString() const;  // canonical text, upper case, 36 characters
  std::string lowerString() const;  // canonical text, lower case, 36 characters

  friend bool operator==(const UUID&, const UUID&) = default;
  friend auto operator<=>(const UUID&, const UUID&) = default;
};

}  // namespace mevaro
