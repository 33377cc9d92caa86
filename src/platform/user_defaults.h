#pragma once

// A user-defaults domain: one JSON object in one file. Values are JSON booleans, integers,
// strings and arrays; a date is {"$date": "2025-03-04T09:15:00Z"} and data is
// {"$data": "<base64>"}. Every read goes to the file (nothing is cached; a snapshot() answers
// several keys from one read); every write
// replaces the file atomically (temporary file + rename) with mode 0600, one member per
// line and each value compact, in a directory created owner-only when missing. A missing or
// unreadable file reads as an empty domain. A file nested deeper than maximumNesting counts
// as damaged: it reads as empty and is never rewritten. Safe to use from several threads.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace mevaro {

struct UserDefaultsError {
  enum class Kind {
    unreadable,   // the file exists but cannot be read; it is left as it is (`code`)
    damaged,      // the file nests deeper than UserDefaults::maximumNesting; never rewritten
    writeFailed,  // the directory or the file could not be written (`code`); the file is as it was
  };
  Kind kind = Kind::writeFailed;
  std::error_code code;  // unreadable and writeFailed only

  friend bool operator==(const UserDefaultsError&, const UserDefaultsError&) = default;
};

class UserDefaults {
 public:
  // Arrays and objects inside one another, the domain object itself counted: far above
  // anything the bridge or the Mevaro app stores, low enough that nothing recurses deeply.
  static constexpr int maximumNesting = 128;

  explicit UserDefaults(std::filesystem::path file);

  // The bridge's own domain and the domain shared with the Mevaro app (see paths.h).
  static UserDefaults standard();
  static UserDefaults sharedGroup();

  const std::filesystem::path& file() const { return file_; }

  // The domain as one read of the file found it; its reads answer as the domain's own do.
  class Snapshot {
   public:
    // The raw value under `key`, or nothing.
    std::optional<nlohmann::json> object(std::string_view key) const;
    // Typed reads: nothing when the key is missing or holds another type.
    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;  // integral numbers only
    std::optional<std::vector<std::string>> stringArray(std::string_view key) const;
    std::optional<std::chrono::system_clock::time_point> date(std::string_view key) const;
    std::optional<std::string> data(std::string_view key) const;

   private:
    friend class UserDefaults;
    explicit Snapshot(nlohmann::json domain) : domain_(std::move(domain)) {}
    const nlohmann::json* find(std::string_view key) const;
    nlohmann::json domain_;
  };

  // Reads the file once; an unreadable or damaged file gives an empty snapshot.
  Snapshot snapshot() const;

  // Each of these reads the file afresh, as snapshot().<read>(key) does.
  std::optional<nlohmann::json> object(std::string_view key) const;
  std::optional<std::string> string(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<std::vector<std::string>> stringArray(std::string_view key) const;
  std::optional<std::chrono::system_clock::time_point> date(std::string_view key) const;
  std::optional<std::string> data(std::string_view key) const;

  // Writes. A value equal to the stored one, or removing a missing key, writes nothing. A
  // failure leaves the file as it was. `value` nested deeper than maximumNesting allows is
  // a bug of the caller.
  [[nodiscard]] Result<void, UserDefaultsError> set(std::string_view key, nlohmann::json value);
  [[nodiscard]] Result<void, UserDefaultsError> setDate(std::string_view key,
                                                        std::chrono::system_clock::time_point date);
  [[nodiscard]] Result<void, UserDefaultsError> setData(std::string_view key,
                                                        std::string_view bytes);
  [[nodiscard]] Result<void, UserDefaultsError> remove(std::string_view key);

 private:
  std::filesystem::path file_;
};

}  // namespace mevaro
