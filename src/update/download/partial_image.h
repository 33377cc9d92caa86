#pragma once

// An image download kept across a cut and a restart of the bridge, so that the next try asks
// only for the rest. It lives in a private folder beside the update's work directories:
//   <base>/.mevaro-download/image.part   the bytes received so far, from the image's start
//   <base>/.mevaro-download/image.json   what is known of them: the URL, size and digest of the
//                                        manifest that named the image, and the validator the
//                                        server sent (for If-Range)
// The bytes are only ever used again for the same URL, size and digest, and the whole image is
// hashed from its first byte before it leaves this folder: a kept part is never trusted.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/unique_fd.h"
#include "update/bridge_update_error.h"
#include "update/feed/bridge_update_manifest.h"

namespace mevaro {

// The folder's name; the sweep of leftover work directories leaves it alone.
inline constexpr std::string_view kPartialImageFolder = ".mevaro-download";

struct PartialImageRecord {
  std::string url;
  std::int64_t size = 0;
  std::string sha256;  // lower-case
  std::optional<std::string> validator;

  static PartialImageRecord of(const BridgeUpdateManifest& manifest);
  // Nothing for anything but the JSON encode() writes, or a validator with control characters.
  static std::optional<PartialImageRecord> decode(std::string_view json);
  std::string encode() const;
  // The same URL, size and digest as the manifest's (the digest compared lower-cased).
  bool names(const BridgeUpdateManifest& manifest) const;

  friend bool operator==(const PartialImageRecord&, const PartialImageRecord&) = default;
};

class PartialImage {
 public:
  // The kept image for work directories made in `base`.
  explicit PartialImage(const std::filesystem::path& base)
      : folder_(base / std::string(kPartialImageFolder)) {}

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file() const { return folder_ / "image.part"; }

  struct Resumable {
    std::int64_t offset = 0;  // bytes kept, 0 to start from the beginning
    std::optional<std::string> validator;
  };
  // What can be resumed for `manifest`: the kept bytes when the record names it and there
  // are fewer than its size, else nothing. A kept image of another manifest (or one that
  // cannot be read) is removed. Never fails.
  Resumable resumable(const BridgeUpdateManifest& manifest);

  // The file to write: the folder made (0700) when missing, the record written for
  // `manifest` with `validator`, and the part opened for writing (0600, no link followed),
  // emptied unless `keep` bytes are to stay, and positioned at its end. The system's error
  // with the path concerned.
  [[nodiscard]] Result<UniqueFd, BridgeSystemError> open(
      const BridgeUpdateManifest& manifest, const std::optional<std::string>& validator,
      std::int64_t keep);
  // Writes the record again with the validator a response brought. Failures are ignored: a
  // record without one only resumes without If-Range, and the digest still decides.
  void remember(const BridgeUpdateManifest& manifest, const std::optional<std::string>& validator);

  // Removes the record, the part and the folder. Never fails.
  void forget();

 private:
  std::filesystem::path record() const { return folder_ / "image.json"; }

  std::filesystem::path folder_;
};

}  // namespace mevaro
