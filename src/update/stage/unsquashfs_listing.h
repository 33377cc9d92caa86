#pragma once

// What an image holds, read from unsquashfs's listing before anything is extracted, so the
// extraction never writes more than a bundle may hold: the listing names every entry with
// its size as the image records it, a sparse file's full length included.
//
// The listing is the answer of `unsquashfs -lln -dest DESTINATION IMAGE "Mevaro CLI
// Bridge.app"` (listCommand in disk_image_commands.h), one line per entry:
//   drwxr-xr-x 0/0                 57 2026-12-17 09:16 DESTINATION
//   -rw-r--r-- 0/0         2147483648 2026-12-17 09:16 DESTINATION/Mevaro CLI Bridge.app/big
//   lrwxrwxrwx 0/0                  3 2026-12-17 09:16 DESTINATION/…/link -> target
//   crw-rw-rw- 0/0              1,  3 2026-12-17 09:16 DESTINATION/…/null

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "update/bridge_update_error.h"

namespace mevaro {

// Counts the bundle the listing shows the way the copy out of the image will count it
// (BundleTally). The bytes of its files together when it stays within the limits; else
// installFailed with the tally's
// sentence ("The app is too large." and the like), as the copy would fail. A listing that
// does not begin with the line of DESTINATION itself or does not end with a line break is
// mountFailed with "Unexpected disk image tool output.". A listing of `capturedLimit` bytes
// or more may have been cut off where the runner stopped reading: it fails as holding too
// many files. A line that is no entry is the rest of a name holding a line break and changes
// no count; a line made to look like an entry can only add to the counts, never take from
// them.
[[nodiscard]] Result<std::uint64_t, BridgeUpdateError> checkListedBundle(
    std::string_view listing, std::string_view destination, std::size_t capturedLimit);

}  // namespace mevaro
