/*
 * Opens an update image and copies its application bundle into a work directory. copyApplication
 * tries the tools in order, squashfuse then unsquashfs when FUSE is usable and otherwise only
 * unsquashfs, each under workDirectory/mount/<new uuid>. A failed attempt is detached at once and
 * its failure text kept; when no tool succeeds, the texts are joined into one mountFailed. After a
 * success the bundle is copied with copyBundleTree and the image is detached on every outcome.
 * canReplace, makeWorkDirectory and discard are the checks and cleanup used around that step.
 */
#include "update/stage/image_staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/localization.h"
#include "platform/private_directory.h"
#include "platform/tree_removal.h"
#include "platform/unique_fd.h"
#include "platform/uuid.h"
#include "update/bundle/application_bundle.h"
#include "update/finish/leftover_sweep.h"
#include "update/stage/bundle_copy.h"
#include "update/stage/unsquashfs_listing.h"

namespace mevaro {

namespace {

// The order of trial: the first tool that opens the image wins.
const std::vector<DiskImageTool> kToolsWithFUSE{DiskImageTool::squashfuse,
                                                DiskImageTool::unsquashfs};
const std::vector<DiskImageTool> kToolsWithoutFUSE{DiskImageTool::unsquashfs};

// Wraps an errno value as a system error_code together with the path it concerns.
Unexpected<BridgeUpdateFailure> systemFailure(int error, const std::filesystem::path& path) {
  return makeUnexpected(BridgeUpdateFailure(
      BridgeSystemError{std::error_code(error, std::system_category()), path.string()}));
}

// A mount point shows a device of its own; an empty directory shows its parent's.
bool isMounted(const std::filesystem::path& mountPoint) {
  struct stat point {};
  struct stat parent {};
  // If either lstat fails the result is false, so a mount point that does not exist counts as not
  // mounted.
  return ::lstat(mountPoint.c_str(), &point) == 0 &&
         ::lstat(mountPoint.parent_path().c_str(), &parent) == 0 && point.st_dev != parent.st_dev;
}

// Closes an opened image: detaches a mount (forced when the ordinary detach fails) or
// removes an extracted tree, then removes the mount point. Never fails.
void detach(const AttachedImage& image, DiskImageTool tool, const ToolRunner& runner) {
  const auto commands = detachCommands(image, tool);
  // The ordinary detach runs only while something is mounted; unsquashfs has no ordinary command
  // and skips this block.
  if (commands.ordinary && isMounted(image.mountPoint)) {
    const auto result = runner(commands.ordinary->executable, commands.ordinary->arguments);
    // A detach that cannot start or exits nonzero is followed by every forced command in order;
    // their results are ignored.
    if (!result || result->status != 0) {
      for (const auto& command : commands.forced) {
        (void)runner(command.executable, command.arguments);
      }
    }
  }
  if (isMounted(image.mountPoint)) return;  // never remove what is still mounted
  // An extracted tree is removed whole; a mount point is removed with rmdir, which only succeeds
  // on an empty folder.
  if (tool == DiskImageTool::unsquashfs) {
    removeTree(image.mountPoint);
  } else {
    ::rmdir(image.mountPoint.c_str());
  }
}

std::string startFailure(const std::filesystem::path& executable) {
  return localized(MEVARO_TEXT("{1} could not be started."), {executable.string()});
}

// The room an extraction takes in the work directory: the extracted tree and the copy made
// from it, each rounded up to whole blocks per file at worst, plus 16 MiB for folders.
std::uint64_t extractionRoom(std::uint64_t bundleBytes) {
  // For a 100,000,000-byte bundle: 200,000,000 plus 16,777,216, which gives 216,777,216 bytes.
  return 2 * bundleBytes + (std::uint64_t{16} << 20);
}

// Free bytes for the user on the file system of `folder`; nothing when it cannot be asked.
std::optional<std::uint64_t> freeBytes(const std::filesystem::path& folder) {
  struct statvfs volume {};
  if (::statvfs(folder.c_str(), &volume) != 0) return std::nullopt;
  // f_bavail counts the blocks free to an unprivileged user, in units of f_frsize.
  return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

// Rounds up to whole decimal megabytes: 1 byte gives "1", 1,000,000 gives "1", and 1,000,001 gives
// "2".
std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + 999'999) / 1'000'000); }

// The disk is full where the update is unpacked, said as such with the folder.
Unexpected<BridgeUpdateFailure> diskFull(const std::filesystem::path& folder,
                                         std::optional<std::uint64_t> needed) {
  const auto available = freeBytes(folder);
  // The message with numbers is used only when both the need and the free space are known;
  // otherwise the shorter message names only the folder.
  if (needed && available) {
    return makeUnexpected(BridgeUpdateFailure(BridgeUpdateError::installFailed(
        localized(MEVARO_TEXT("The disk is full: {1} has {2} MB free, and unpacking the update "
                              "needs {3} MB. Make room there and try again."),
                  {folder.string(), megabytes(*available), megabytes(*needed)}))));
  }
  return makeUnexpected(BridgeUpdateFailure(BridgeUpdateError::installFailed(
      localized(MEVARO_TEXT("The disk is full: the update could not be unpacked in {1}. Make "
                            "room there and try again."),
                {folder.string()}))));
}

}  // namespace

bool ImageTools::isFUSEUsable() {
  // FUSE counts as usable only if /dev/fuse opens for reading and writing and both squashfuse and
  // fusermount3 are executable. The probe descriptor closes at once.
  if (!UniqueFd(::open("/dev/fuse", O_RDWR | O_CLOEXEC))) return false;
  return ::access("/usr/bin/squashfuse", X_OK) == 0 && ::access("/usr/bin/fusermount3", X_OK) == 0;
}

void ImageTools::logToStandardError(std::string_view line) {
  // std::endl flushes, so the line appears even if the process ends soon after.
  std::cerr << "mevaro-bridge: " << line << std::endl;
}

Result<std::filesystem::path, BridgeUpdateFailure> copyApplication(
    const std::filesystem::path& image, const std::filesystem::path& workDirectory,
    const ImageTools& tools) {
  const auto mountDirectory = workDirectory / "mount";
  if (auto made = createPrivateDirectory(mountDirectory);
      !made && made.error().code != std::errc::file_exists) {
    return systemFailure(made.error().code.value(), mountDirectory);
  }

  std::vector<std::string> failures;
  std::optional<std::pair<AttachedImage, DiskImageTool>> opened;
  for (const auto tool : tools.useFUSE ? kToolsWithFUSE : kToolsWithoutFUSE) {
    // Each attempt gets a new uuid, so an attempt never lands in a folder an earlier one left
    // behind.
    const auto uuid = UUID::random();
    const auto command = attachCommand(tool, image, mountDirectory, uuid);
    const AttachedImage attached{mountDirectory / uuid.upperString(), std::nullopt};
    // squashfuse mounts onto an existing directory; unsquashfs makes its own.
    if (tool == DiskImageTool::squashfuse) {
      if (auto made = createPrivateDirectory(attached.mountPoint); !made) {
        return systemFailure(made.error().code.value(), attached.mountPoint);
      }
    }
    // The extraction writes only what its listing shows the bundle may hold.
    if (tool == DiskImageTool::unsquashfs) {
      const auto list = listCommand(image, attached.mountPoint);
      const auto listed = tools.runner(list.executable, list.arguments);
      // If the listing cannot start or exits nonzero, the reason is recorded and the next tool is
      // tried; no extraction is run.
      if (!listed) {
        failures.push_back(startFailure(list.executable));
        continue;
      }
      if (listed->status != 0) {
        failures.push_back(listed->errorText());
        continue;
      }
      auto checked = checkListedBundle(listed->output, attached.mountPoint.string(),
                                       ProcessResult::capturedBytes);
      // A mountFailed from the listing check moves on to the next tool; any other kind of error
      // ends the staging with that error.
      if (!checked && checked.error().kind == BridgeUpdateError::Kind::mountFailed) {
        failures.push_back(checked.error().detail);
        continue;
      }
      if (!checked) return makeUnexpected(BridgeUpdateFailure(std::move(checked.error())));
      // Checked before anything is written: a bundle at the size limit takes twice its size.
      const auto available = freeBytes(workDirectory);
      // When free space cannot be asked, the extraction goes ahead unchecked.
      if (available && *available < extractionRoom(*checked)) {
        return diskFull(workDirectory, extractionRoom(*checked));
      }
    }
    const auto result = tools.runner(command.executable, command.arguments);
    // squashfuse must also have left a mount behind; an exit status of 0 with nothing mounted is
    // recorded as "mounted nothing".
    if (result && result->status == 0 &&
        (tool != DiskImageTool::squashfuse || isMounted(attached.mountPoint))) {
      opened.emplace(attached, tool);
      break;
    }
    // An extraction that failed for lack of space ends the staging as a full disk; no further tool
    // is tried.
    if (result && result->status != 0 && tool == DiskImageTool::unsquashfs &&
        result->errorText().find(std::strerror(ENOSPC)) != std::string::npos) {
      detach(attached, tool, tools.runner);
      return diskFull(workDirectory, std::nullopt);
    }
    if (!result) {
      failures.push_back(startFailure(command.executable));
    } else if (result->status != 0) {
      failures.push_back(result->errorText());
    } else {
      failures.push_back(
          localized(MEVARO_TEXT("{1} mounted nothing."), {command.executable.string()}));
    }
    // Whatever the failed attempt left, a mount or a partial extraction, goes now.
    detach(attached, tool, tools.runner);
  }
  if (!opened) {
    std::string detail;
    // The recorded failures are joined with newlines, in the order the tools were tried.
    for (const auto& failure : failures) {
      if (!detail.empty()) detail += "\n";
      detail += failure;
    }
    return makeUnexpected(BridgeUpdateFailure(BridgeUpdateError::mountFailed(detail)));
  }
  const auto& [attached, tool] = *opened;
  tools.log(
      tool == DiskImageTool::squashfuse
          ? "the update image was mounted with squashfuse"
          : (tools.useFUSE
                 ? "the update image was extracted with unsquashfs (squashfuse failed)"
                 : "the update image was extracted with unsquashfs (FUSE is not usable here)"));

  const auto source = attached.mountPoint / std::string(kApplicationBundleName);
  const auto destination = workDirectory / std::string(kApplicationBundleName);
  // The outcome starts as the destination path and is replaced by a failure, so the single detach
  // below runs on every path.
  Result<std::filesystem::path, BridgeUpdateFailure> outcome = destination;
  struct stat status {};
  // lstat does not follow a link, so a link or a non-folder under the bundle's name counts as a
  // missing application.
  if (::lstat(source.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    outcome = makeUnexpected(BridgeUpdateFailure(
        BridgeUpdateError::simple(BridgeUpdateError::Kind::applicationMissing)));
  } else if (auto copied = copyBundleTree(source, destination); !copied) {
    outcome = makeUnexpected(BridgeUpdateFailure(BridgeUpdateError::installFailed(copied.error())));
  }
  detach(attached, tool, tools.runner);
  return outcome;
}

bool canReplace(const std::filesystem::path& application) {
  // An empty path, or one inside an AppTranslocation folder, is refused before the file system is
  // asked.
  if (application.empty()) return false;
  const auto path = application.lexically_normal().string();
  if (path.find("/AppTranslocation/") != std::string::npos) return false;
  struct statvfs volume {};
  // Only a volume known to be read-only refuses; if statvfs fails, the write checks below decide.
  if (::statvfs(application.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) {
    return false;
  }
  // Replacing needs write access both to the folder that holds the application and to the
  // application itself.
  if (::access(application.parent_path().c_str(), W_OK) != 0) return false;
  return ::access(application.c_str(), W_OK) == 0;
}

Result<std::filesystem::path, BridgeSystemError> makeWorkDirectory(
    const std::filesystem::path& base) {
  // The work folder is named by the prefix and a new uuid; any failure to create it is returned
  // together with that path.
  const auto directory = base / (std::string(kWorkDirectoryPrefix) + UUID::random().upperString());
  if (auto made = createPrivateDirectory(directory); !made) {
    return makeUnexpected(BridgeSystemError{made.error().code, directory.string()});
  }
  return directory;
}

// Removes the whole work directory, the copied bundle included.
void discard(const StagedUpdate& staged) { removeTree(staged.workDirectory); }

}  // namespace mevaro
