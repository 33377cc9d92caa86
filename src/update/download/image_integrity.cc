// The image's place in the work directory and the check of a file against the manifest.
#include <fcntl.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/text.h"
#include "platform/unique_fd.h"
#include "update/bridge_update_installer.h"
#include "update/download/sha256_hasher.h"

namespace mevaro {

std::string BridgeUpdateInstaller::imageFileName(std::int64_t build) {
  return "MevaroCLIBridge-" + std::to_string(build) + std::string(imageExtension);
}

Result<std::filesystem::path, BridgeUpdateError> BridgeUpdateInstaller::imageLocation(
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

Result<void, BridgeUpdateFailure> BridgeUpdateInstaller::checkIntegrity(
    const std::filesystem::path& file, const BridgeUpdateManifest& manifest) {
  std::error_code error;
  const auto bytes = std::filesystem::file_size(file, error);
  const std::int64_t size = error ? -1 : static_cast<std::int64_t>(bytes);
  if (size != manifest.size) {
    return makeUnexpected(BridgeUpdateError::simple(BridgeUpdateError::Kind::sizeMismatch));
  }
  auto digest = sha256(file);
  if (!digest) return makeUnexpected(std::move(digest.error()));
  if (*digest != text::asciiLower(manifest.sha256)) {
    return makeUnexpected(BridgeUpdateError::simple(BridgeUpdateError::Kind::checksumMismatch));
  }
  return {};
}

Result<std::string, BridgeSystemError> BridgeUpdateInstaller::sha256(
    const std::filesystem::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return makeUnexpected(BridgeSystemError{{errno, std::generic_category()}, file});
  auto digest = sha256OfDescriptor(fd.get());
  if (!digest) return makeUnexpected(BridgeSystemError{digest.error(), file});
  return std::move(*digest);
}

}  // namespace mevaro
