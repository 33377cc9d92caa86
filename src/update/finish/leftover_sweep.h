#pragma once

// Cleaning up after a staging that was cut short (the bridge killed mid-copy): its work
// directory, and the squashfuse mount inside it with its daemon, would otherwise stay.

#include <filesystem>
#include <string_view>
#include <vector>

#include "update/tool_process.h"

namespace mevaro {

// The names of the update's work directories begin with one of these: a staging's, and an old
// bundle kept by an update's finisher.
inline constexpr std::string_view kWorkDirectoryPrefix = ".mevaro-update-";
inline constexpr std::string_view kKeptBundlePrefix = ".mevaro-rollback-";

// The mount points that /proc/self/mountinfo text names at or below `directory`, with the
// octal escapes of the kernel (\040 for a space, \011, \012, \134) undone.
std::vector<std::filesystem::path> mountPointsBelow(std::string_view mountinfo,
                                                    const std::filesystem::path& directory);

// Removes every work directory of ours in `base`: named ".mevaro-update-…" (a staging's) or
// ".mevaro-rollback-…" (an old bundle kept by an update's finisher, update_finisher.h), a
// directory (not a link) of the effective user with mode 0700. A kept folder whose lock a
// finisher still holds is left alone; the sweep holds that lock while it removes one. The
// mounts below a work directory are detached first (fusermount3 -u, then lazily with -uz)
// through `runner`; what cannot be detached stays, with the folders that hold it. Nothing
// else in `base` is touched. Returns how many were removed.
int sweepLeftovers(const std::filesystem::path& base, const ToolRunner& runner);

// Sweeps both places a staging makes its work directory in: beside `installedApplication`
// and the temporary directory. Staging sweeps before each run; the controller calls this
// once at start. Blocks while fusermount3 runs (30 seconds at most per call).
void sweepUpdateLeftovers(const std::filesystem::path& installedApplication);

}  // namespace mevaro
