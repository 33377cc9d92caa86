#pragma once

// The command lines of the disk image tools and the reading of their answers, as pure
// functions. Two tool pairs share the shape "attach, list the mount, detach": the macOS
// tools diskutil and hdiutil, whose answers are property lists, and the ones this system
// uses for a squashfs image: squashfuse mounts it read-only without root privileges
// (detached with fusermount3), and unsquashfs, where FUSE cannot be used, extracts it into
// the same place instead (detached by removing what it extracted).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/uuid.h"
#include "update/bridge_update_error.h"

namespace mevaro {

enum class DiskImageTool { diskutil, hdiutil, squashfuse, unsquashfs };

struct DiskImageCommand {
  std::filesystem::path executable;  // absolute
  std::vector<std::string> arguments;
  friend bool operator==(const DiskImageCommand&, const DiskImageCommand&) = default;
};

struct AttachedImage {
  std::filesystem::path mountPoint;   // the mounted (or extracted) volume's directory
  std::optional<std::string> device;  // whole-disk device without "/dev/", such as disk4
  friend bool operator==(const AttachedImage&, const AttachedImage&) = default;
};

// The attach command of `tool` for `image` below `mountDirectory`. diskutil, squashfuse and
// unsquashfs put the volume at mountDirectory/<uuid in upper case>; hdiutil picks a random
// name itself. unsquashfs extracts only the application bundle.
DiskImageCommand attachCommand(DiskImageTool tool, const std::filesystem::path& image,
                               const std::filesystem::path& mountDirectory, const UUID& uuid);

// unsquashfs's listing of what attachCommand(unsquashfs, …) would extract to `mountPoint`,
// with each entry's size and numeric owners (read by unsquashfs_listing.h); nothing is
// written.
DiskImageCommand listCommand(const std::filesystem::path& image,
                             const std::filesystem::path& mountPoint);

struct DetachCommands {
  std::optional<DiskImageCommand> ordinary;  // none for unsquashfs: nothing is mounted
  std::vector<DiskImageCommand> forced;      // run in order when the ordinary one fails
  friend bool operator==(const DetachCommands&, const DetachCommands&) = default;
};

DetachCommands detachCommands(const AttachedImage& image, DiskImageTool tool);

// The one mounted volume of a tool's property-list answer. mountFailed with
// "Unexpected disk image tool output." when the bytes are no property list, its top level is
// no dictionary or its "system-entities" is not a list of dictionaries; with
// "Expected one mounted volume, found N." unless exactly one entity has a text "mount-point".
// The device is the first "dev-entry" (with "/dev/" removed) that names a whole disk.
[[nodiscard]] Result<AttachedImage, BridgeUpdateError> attachedImage(std::string_view output);

// Every text "mount-point" of such an answer, in order; empty when it cannot be read.
std::vector<std::filesystem::path> mountPoints(std::string_view output);

}  // namespace mevaro
