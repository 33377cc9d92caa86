#pragma once

// Copying an application bundle out of a mounted or extracted image, the way the macOS
// ditto tool copies a tree, with the guards a hostile image calls for:
// - directories, regular files and symbolic links are copied with the mode bits a bundle may
//   carry (BundleTally::allowedModeBits); set-ID, sticky and group or other write bits are
//   dropped;
// - a symbolic link is copied as a link with its text unchanged and is never followed, so
//   nothing outside the source tree is ever read through one;
// - a device file, FIFO or socket ends the copy with a failure;
// - every file is created below the destination through descriptors opened without
//   following links, from names that readdir gave, so nothing outside the destination is
//   ever written;
// - a bundle beyond the limits of bundle_tally.h (folders deeper than 64 levels, more than
//   100,000 entries or 1 GiB) ends the copy with the failure the release tool gives it; the
//   source is measured first (scanBundle without digests), so such a tree, or a special file,
//   is refused before anything is written.
// Ownership, times and extended attributes are not copied: the copy belongs to the user who
// installs it.

#include <filesystem>
#include <string>

#include "platform/result.h"

namespace mevaro {

// Copies the directory `source` (a link there is not followed: it fails) to `destination`,
// which must not exist yet; its parent must. Failures are user-facing sentences; a failed
// copy may leave a partial tree at `destination`, which the caller removes. A file or folder
// that cannot be read or written is named in full: "<path> could not be copied: <reason>".
[[nodiscard]] Result<void, std::string> copyBundleTree(const std::filesystem::path& source,
                                                       const std::filesystem::path& destination);

}  // namespace mevaro
