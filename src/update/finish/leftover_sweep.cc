/*
 * Finds the update's leftover work directories in a folder, detaches the mounts inside each, and
 * removes them. A kept bundle's lock is taken before its directory is touched, and it stays held
 * through removal. Mounts are detached newest first through the runner, and the forced commands
 * are used only when the ordinary one fails or exits non-zero.
 */
#include "update/finish/leftover_sweep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/paths.h"
#include "platform/tree_removal.h"
#include "update/finish/directory_lock.h"
#include "update/stage/disk_image_commands.h"

namespace mevaro {

namespace {

std::string unescaped(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Only a backslash with three octal digits after it is decoded, and the first digit is at most
    // 3, so the value stays within 0..255. For example, "\040" gives 32. Any other backslash is
    // copied as it is.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

std::string readMountInfo() {
  std::ifstream in("/proc/self/mountinfo");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool isOurWorkDirectory(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (!name.starts_with(kWorkDirectoryPrefix) && !name.starts_with(kKeptBundlePrefix)) {
    return false;
  }
  struct stat status {};
  // The comparison covers the permission and special bits, so setuid, setgid or sticky bits fail
  // the 0700 test; lstat keeps a link from counting as a directory.
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700;
}

}  // namespace

std::vector<std::filesystem::path> mountPointsBelow(std::string_view mountinfo,
                                                    const std::filesystem::path& directory) {
  auto normal = directory.lexically_normal();
  // A trailing slash leaves an empty filename, so "/a/b/" is cut back to "/a/b".
  if (!normal.has_filename()) normal = normal.parent_path();
  const std::string top = normal.string();
  std::vector<std::filesystem::path> points;
  std::istringstream lines{std::string(mountinfo)};
  std::string line;
  while (std::getline(lines, line)) {
    // "36 35 98:0 /root /mnt/point rw,… - type source options": the fifth field.
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5 && fields >> field; ++i) {
    }
    // A line with fewer than five fields is skipped.
    if (!fields) continue;
    const std::string point = unescaped(field);
    // The appended "/" keeps "/a/bc" from matching a top of "/a/b".
    if (point == top || point.starts_with(top + "/")) points.emplace_back(point);
  }
  return points;
}

int sweepLeftovers(const std::filesystem::path& base, const ToolRunner& runner) {
  std::error_code error;
  std::vector<std::filesystem::path> ours;
  for (std::filesystem::directory_iterator it(base, error), end; !error && it != end;
       it.increment(error)) {
    if (isOurWorkDirectory(it->path())) ours.push_back(it->path());
  }
  int removed = 0;
  for (const auto& directory : ours) {
    // A staging's folder is nobody's once the sweep runs (one bridge per user, and it sweeps
    // before it stages); a kept bundle is its finisher's while that lives.
    std::optional<DirectoryLock> lock;
    if (directory.filename().string().starts_with(kKeptBundlePrefix)) {
      auto taken = DirectoryLock::acquire(directory);
      // A lock held elsewhere means a running finisher, so that folder is left alone.
      if (!taken) continue;
      lock = std::move(*taken);
    }
    // The newest mount first (mountinfo lists them in the order they were made), so a mount
    // inside another goes before it.
    auto points = mountPointsBelow(readMountInfo(), directory);
    std::reverse(points.begin(), points.end());
    for (const auto& point : points) {
      const auto commands = detachCommands({point, std::nullopt}, DiskImageTool::squashfuse);
      const auto result = runner(commands.ordinary->executable, commands.ordinary->arguments);
      if (!result || result->status != 0) {
        for (const auto& command : commands.forced) {
          (void)runner(command.executable, command.arguments);
        }
      }
    }
    // A tree that cannot be removed is not counted.
    if (removeTree(directory)) ++removed;
  }
  return removed;
}

void sweepUpdateLeftovers(const std::filesystem::path& installedApplication) {
  const auto runner = toolRunner(std::chrono::seconds(30));
  if (!installedApplication.empty()) sweepLeftovers(installedApplication.parent_path(), runner);
  // The temporary directory is swept even when no installed path is given.
  sweepLeftovers(paths::temporaryDirectory(), runner);
}

}  // namespace mevaro
