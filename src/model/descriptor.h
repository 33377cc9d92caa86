#pragma once

// bridge.json: how the Mevaro app finds the bridge (port, token, version, process identity,
// the tools it can run now, the state of self-updates), and the store that writes it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <sys/types.h>

#include "platform/result.h"

namespace mevaro {

struct BridgeUpdateSummary {
  bool automaticChecks = false;  // daily automatic update checks are on
  std::optional<std::chrono::system_clock::time_point> lastCheck;  // feed last consulted
  std::optional<std::string> availableVersion;                     // a newer release in the feed
  std::optional<std::string> requiredSystemVersion;  // what that release needs, when unmet

  friend bool operator==(const BridgeUpdateSummary&, const BridgeUpdateSummary&) = default;
};

struct BridgeDescriptor {
  std::int64_t schemaVersion = 1;
  std::uint16_t port = 0;
  std::string token;          // 64 lowercase hexadecimal characters
  std::string bridgeVersion;  // "1.4.0 (27)"
  std::int32_t processIdentifier = 0;
  std::chrono::system_clock::time_point startedAt;  // when this descriptor was made
  std::vector<std::string> availableTools;          // raw values of the usable tools, survey order
  std::optional<BridgeUpdateSummary> updates;
  std::optional<std::chrono::system_clock::time_point> processStartedAt;

  // The file's text: one object, two-space indentation, one member per line, members of
  // every object sorted by name, points in time as ISO 8601 UTC whole seconds with "Z",
  // absent members left out. Strings are written as UTF-8; invalid sequences become U+FFFD,
  // so encoding never fails.
  std::string encoded() const;

  friend bool operator==(const BridgeDescriptor&, const BridgeDescriptor&) = default;
};

struct BridgeDescriptorError {
  enum class Kind {
    containerUnavailable,  // the store has no file URL
    writeFailed,           // the temporary file was not created, or not put in place
    // The container directory belongs to another user: nothing is written into it, since
    // its owner could replace bridge.json with one naming their own port and token.
    containerOwnedByAnotherUser,
  };
  Kind kind = Kind::containerUnavailable;
  // writeFailed: the system's reason; empty for the other kinds.
  std::error_code code;
  // containerOwnedByAnotherUser: the refused directory; empty for the other kinds.
  std::filesystem::path directory;

  static BridgeDescriptorError containerUnavailable() {
    return {Kind::containerUnavailable, {}, {}};
  }
  static BridgeDescriptorError writeFailed(std::error_code code) {
    return {Kind::writeFailed, code, {}};
  }
  static BridgeDescriptorError containerOwnedByAnotherUser(std::filesystem::path directory) {
    return {Kind::containerOwnedByAnotherUser, {}, std::move(directory)};
  }

  // A complete sentence in the current interface language, looked up when called.
  std::string errorDescription() const;

  friend bool operator==(const BridgeDescriptorError&, const BridgeDescriptorError&) = default;
};

// What save() reports: one of the store's own errors, or the system's error from creating
// the directory.
using BridgeDescriptorSaveError = std::variant<BridgeDescriptorError, std::error_code>;
// A complete sentence in the current interface language, looked up when called.
std::string errorDescription(const BridgeDescriptorSaveError& error);

class BridgeDescriptorStore {
 public:
  // `fileURL` absent: the shared container could not be found.
  explicit BridgeDescriptorStore(std::optional<std::filesystem::path> fileURL)
      : fileURL_(std::move(fileURL)) {}

  // <container directory>/bridge.json (see paths::containerDirectory()); absent when no
  // absolute container directory can be determined.
  static std::optional<std::filesystem::path> defaultFileURL();

  const std::optional<std::filesystem::path>& fileURL() const { return fileURL_; }

  // Creates the directory and its missing parents owner-only (0700) whatever the umask. The
  // directory itself must be the user's: one that belongs to someone else is refused with
  // containerOwnedByAnotherUser and nothing is written into it; one the user's group or
  // others may use is made 0700 first. Then writes the encoded descriptor to
  // ".bridge.json.<UUID>" beside the file with mode 0600 whatever the umask, flushes it to
  // disk and renames it over the file, so a reader sees the old or the new complete file and
  // never a file others may read. Leaves no temporary file behind on failure (unless
  // removing it fails as well).
  [[nodiscard]] Result<void, BridgeDescriptorSaveError> save(
      const BridgeDescriptor& descriptor) const;

  // Deletes the file if there is a URL and its directory is the user's own (a container of
  // another user is left alone, as save() leaves it); every error is ignored.
  void remove() const;

  // The start time of process `pid` as the system records it; absent for pid < 1 or when it
  // cannot be read.
  static std::optional<std::chrono::system_clock::time_point> processStartTime(pid_t pid);

 private:
  std::optional<std::filesystem::path> fileURL_;
};

}  // namespace mevaro
