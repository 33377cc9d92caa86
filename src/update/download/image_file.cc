// The image's place in the work directory and the verdict on its bytes.

#include "update/download/image_file.h"

#include "platform/text.h"

namespace mevaro {

std::string imageFileName(std::int64_t build) {
  return "MevaroCLIBridge-" + std::to_string(build) + std::string(kImageExtension);
}

Result<std::filesystem::path, BridgeUpdateError> imageLocation(
    const BridgeUpdateManifest& manifest, const std::filesystem::path& directory) {
  const std::filesystem::path candidate = directory / imageFileName(manifest.build);
  // The name is made from a number, so it cannot leave the directory today; the check keeps
  // that true whatever the name is ever made of.
  const auto withoutTrailingSeparator = [](std::filesystem::path path) {
    path = path.lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
  };
  if (candidate.lexically_normal().parent_path() != withoutTrailingSeparator(directory)) {
    return makeUnexpected(BridgeUpdateError::simple(BridgeUpdateError::Kind::untrustedURL));
  }
  return candidate;
}

Result<void, BridgeUpdateError> checkImage(std::int64_t size, std::string_view digest,
                                           const BridgeUpdateManifest& manifest) {
  if (size != manifest.size) {
    return makeUnexpected(BridgeUpdateError::simple(BridgeUpdateError::Kind::sizeMismatch));
  }
  if (digest != text::asciiLower(manifest.sha256)) {
    return makeUnexpected(BridgeUpdateError::simple(BridgeUpdateError::Kind::checksumMismatch));
  }
  return {};
}

}  // namespace mevaro
