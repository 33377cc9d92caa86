#pragma once

// Where a release's image lies in a work directory, and the verdict on an image once its
// bytes are all there. The download judges what it wrote with checkImage(); nothing else
// decides whether an image is the one the manifest names.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "update/bridge_update_error.h"
#include "update/feed/bridge_update_manifest.h"

namespace mevaro {

// The image of a release is a squashfs image.
inline constexpr std::string_view kImageExtension = ".squashfs";

// "MevaroCLIBridge-" + build + kImageExtension, for build 57 "MevaroCLIBridge-57.squashfs".
std::string imageFileName(std::int64_t build);

// The image's path inside `directory`; untrustedURL when that path, made lexically normal,
// would not lie directly in `directory`.
[[nodiscard]] Result<std::filesystem::path, BridgeUpdateError> imageLocation(
    const BridgeUpdateManifest& manifest, const std::filesystem::path& directory);

// sizeMismatch when `size` (-1 when it is not known) is not manifest.size, then
// checksumMismatch when `digest` (lower-case hexadecimal) is not manifest.sha256 (compared
// lower-cased).
[[nodiscard]] Result<void, BridgeUpdateError> checkImage(std::int64_t size, std::string_view digest,
                                                         const BridgeUpdateManifest& manifest);

}  // namespace mevaro
