#pragma once

// What an application bundle may hold, counted one way by everything that walks one: the
// release tool's scan before it signs (bundle_file_list.h) and the installer's copy out of an
// image (bundle_copy.h). So every bundle the release tool signs can be installed, and one
// beyond a limit is refused by both with the same sentence.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mevaro {

class BundleTally {
 public:
  // A folder lies at the level of its path's component count below the bundle's top: the top
  // itself is level 0, "Contents" level 1, "Contents/MacOS" level 2. Folders down to this
  // level are allowed; the files in the deepest of them too.
  static constexpr int maximumDepth = 64;
  // Entries below the top, the file list and its signature not counted.
  static constexpr std::size_t maximumEntries = 100'000;
  // The contents of all regular files together.
  static constexpr std::uint64_t maximumBytes = std::uint64_t{1} << 30;
  // The only mode bits a file or folder may carry: the owner's rights, reading and searching
  // for the group and others. Signing refuses any other bit (set-ID, sticky, group or other
  // write); the copy drops them, so a bundle signed with one fails its verification.
  static constexpr mode_t allowedModeBits = 0755;

  // Each answers nothing while the bundle stays within its limits, else the user-facing
  // sentence that refuses it: "The app's folders nest too deeply.", "The app holds too many
  // files." or "The app is too large.".
  static std::optional<std::string> folder(int depth);
  std::optional<std::string> entry(std::string_view path);
  std::optional<std::string> content(std::uint64_t bytes);

  // The contents counted so far, in bytes.
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::size_t entries_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace mevaro
