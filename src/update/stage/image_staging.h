#pragma once

// Staging an update: the work directory, opening the downloaded image, copying the
// application bundle out of it and closing the image again.
//
// The image is a squashfs image. Where FUSE can be used, squashfuse mounts it read-only
// below the work directory's "mount" folder and fusermount3 detaches it (lazily when an
// ordinary detach fails); otherwise, or when that mount fails, unsquashfs extracts the
// bundle to the same place and the extracted tree is removed afterwards. Before extracting,
// the image's listing is checked against the limits of a bundle (unsquashfs_listing.h), so
// the extraction never writes more than a bundle may hold, whatever sizes the image claims. Either
// way the bundle is copied out by copyBundleTree (bundle_copy.h), and no mount or extracted tree is
// left when copyApplication returns. Which way ran is told on standard error.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/tree_removal.h"
#include "update/bridge_update_error.h"
#include "update/feed/bridge_update_manifest.h"
#include "update/stage/disk_image_commands.h"
#include "update/tool_process.h"

namespace mevaro {

struct StagedUpdate {
  BridgeUpdateManifest manifest;        // the manifest that was staged
  std::filesystem::path image;          // the downloaded image inside workDirectory
  std::filesystem::path application;    // the verified "Mevaro CLI Bridge.app" inside it
  std::filesystem::path workDirectory;  // private; holds everything of this update
  friend bool operator==(const StagedUpdate&, const StagedUpdate&) = default;
};

// Downloads the image of a manifest into a work directory and returns its path.
using ImageDownload = std::function<Result<std::filesystem::path, BridgeUpdateFailure>(
    const BridgeUpdateManifest& manifest, const std::filesystem::path& workDirectory)>;

// What opening an image needs of the system; tests replace parts of it.
struct ImageTools {
  ToolRunner runner = toolRunner(std::chrono::seconds(120));
  // Whether squashfuse is tried before unsquashfs.
  bool useFUSE = isFUSEUsable();
  // Receives one line saying which way opened the image.
  std::function<void(std::string_view)> log = logToStandardError;

  // True when /dev/fuse can be opened for reading and writing and squashfuse and fusermount3
  // are installed.
  static bool isFUSEUsable();
  static void logToStandardError(std::string_view line);
};

// Opens the image below workDirectory/mount (created with mode 0700), copies
// "Mevaro CLI Bridge.app" from its top to workDirectory and closes the image again. Failures:
//   mountFailed        no tool opened the image; the detail has one line per attempt, in
//                      order: "<tool> could not be started." or the tool's errorText;
//   applicationMissing the image has no directory "Mevaro CLI Bridge.app" at its top (a link
//                      there is not followed);
//   installFailed      the copy failed (see bundle_copy.h), or the listing shows a bundle
//                      beyond the limits of bundle_tally.h, with its sentence; or the disk
//                      is full: before extracting, workDirectory's file system has less room
//                      than twice the listed bundle (the extracted tree and its copy) and
//                      16 MiB, or unsquashfs ran out of space ("The disk is full: " and the
//                      folder);
//   BridgeSystemError  the mount folder cannot be made.
[[nodiscard]] Result<std::filesystem::path, BridgeUpdateFailure> copyApplication(
    const std::filesystem::path& image, const std::filesystem::path& workDirectory,
    const ImageTools& tools);

// Whether the bundle at `application` can be replaced where it is: not when there is no
// bundle (an empty path), its path contains "/AppTranslocation/", its file system is mounted
// read-only, or its folder is not writable; otherwise whether the bundle itself is writable.
bool canReplace(const std::filesystem::path& application);

// Makes a fresh private (0700) directory ".mevaro-update-<UUID>" in `base`.
[[nodiscard]] Result<std::filesystem::path, BridgeSystemError> makeWorkDirectory(
    const std::filesystem::path& base);

// Removes the staged update's work directory and everything in it; never fails.
void discard(const StagedUpdate& staged);

}  // namespace mevaro
