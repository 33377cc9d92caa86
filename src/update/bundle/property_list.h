#pragma once

// Property lists as plain values, read from and written to bytes through libplist. Only the
// kinds the bridge reads are kept apart (text, integers, booleans, lists, dictionaries);
// every other kind (dates, data, reals, UIDs) reads as `other`.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mevaro {

struct PropertyListValue {
  struct Other {
    friend bool operator==(const Other&, const Other&) = default;
  };
  using Array = std::vector<PropertyListValue>;
  using Dictionary = std::map<std::string, PropertyListValue>;

  std::variant<Other, std::string, std::int64_t, bool, Array, Dictionary> value;

  const std::string* string() const { return std::get_if<std::string>(&value); }
  const Array* array() const { return std::get_if<Array>(&value); }
  const Dictionary* dictionary() const { return std::get_if<Dictionary>(&value); }

  friend bool operator==(const PropertyListValue&, const PropertyListValue&) = default;
};

// Parses XML or binary property lists. Nothing when the bytes are neither, are larger than
// 16 MiB, or nest deeper than 64 levels.
std::optional<PropertyListValue> parsePropertyList(std::string_view bytes);

// The XML form of a dictionary of texts, as an application's Info.plist is written.
std::string xmlPropertyList(const std::map<std::string, std::string>& entries);

}  // namespace mevaro
