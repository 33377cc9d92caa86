#pragma once

// A user-defaults domain: one JSON object in one file. Values are JSON booleans, integers,
// strings and arrays; a date is {"$date": "2025-03-04T09:15:00Z"} and data is
// {"$data": "<base64>"}. Every read goes to the file (nothing is cached); every write
// replaces the file atomically (temporary file + rename) with mode 0600. A missing or
// unreadable file reads as an empty domain. Safe to use from several threads.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mevaro {

class UserDefaults {
 public:
  explicit UserDefaults(std::filesystem::path file);

  // The bridge's own domain and the domain shared with the Mevaro app (see paths.h).
  static UserDefaults standard();
  static UserDefaults sharedGroup();

  const std::filesystem::path& file() const { return file_; }

  // The raw value under `key`, or nothing.
  std::optional<nlohmann::json> object(std::string_view key) const;
  // Typed reads: nothing when the key is missing or holds another type.
  std::optional<std::string> string(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;  // integral numbers only
  std::optional<std::vector<std::string>> stringArray(std::string_view key) const;
  std::optional<std::chrono::system_clock::time_point> date(std::string_view key) const;
  std::optional<std::string> data(std::string_view key) const;

  // Writes. A failure to write leaves the file as it was and is reported as false.
  bool set(std::string_view key, nlohmann::json value);
  bool setDate(std::string_view key, std::chrono::system_clock::time_point date);
  bool setData(std::string_view key, std::string_view bytes);
  bool remove(std::string_view key);

 private:
  std::filesystem::path file_;
};

}  // namespace mevaro
