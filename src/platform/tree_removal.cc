#include "platform/tree_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/directory_names.h"
#include "platform/unique_fd.h"

namespace mevaro {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The directory `name` in `parent`, opened only when it is still the one `expected` found.
// A folder its owner may not read or search is opened after giving the owner those rights.
UniqueFd enterDirectory(int parent, const std::string& name, const struct stat& expected) {
  UniqueFd directory(::openat(parent, name.c_str(), kDirectoryFlags));
  if (!directory && errno == EACCES) {
    // fchmodat cannot refuse to follow a link here; the identity check below catches a
    // directory that was swapped for one meanwhile.
    if (::fchmodat(parent, name.c_str(), S_IRWXU, 0) == 0) {
      directory.reset(::openat(parent, name.c_str(), kDirectoryFlags));
    }
  }
  struct stat opened {};
  if (!directory || ::fstat(directory.get(), &opened) != 0 || !sameFile(opened, expected)) {
    return {};
  }
  // Its entries can only be removed when the owner may write to it; where that cannot be
  // given, removing them fails and says why.
  if ((opened.st_mode & S_IRWXU) != S_IRWXU) {
    [[maybe_unused]] const int given = ::fchmod(directory.get(), S_IRWXU);
  }
  return directory;
}

// The names in the directory open at `directory`, read through a descriptor of its own so
// the caller's descriptor keeps its position.
std::optional<std::vector<std::string>> namesIn(int directory) {
  UniqueFd reader(::openat(directory, ".", kDirectoryFlags));
  if (!reader) return std::nullopt;
  const std::unique_ptr<DIR, DirectoryCloser> stream(::fdopendir(reader.get()));
  if (!stream) return std::nullopt;
  (void)reader.release();  // closedir() closes it now
  return readDirectoryNames(stream.get());
}

// One directory on the way down: its name in its parent, what it is, and the names in it
// still to visit.
struct Level {
  std::string name;
  struct stat status {};
  std::vector<std::string> names;
  std::size_t next = 0;
};

// Empties the directory `top` (open at `current`) of everything on its file system.
void emptyDirectory(UniqueFd current, Level top) {
  const dev_t device = top.status.st_dev;
  std::vector<Level> levels;
  levels.push_back(std::move(top));
  while (true) {
    Level& level = levels.back();
    if (level.next < level.names.size()) {
      const std::string& name = level.names[level.next++];
      struct stat status {};
      if (::fstatat(current.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (status.st_dev != device) continue;
      if (!S_ISDIR(status.st_mode)) {
        (void)::unlinkat(current.get(), name.c_str(), 0);
        continue;
      }
      UniqueFd child = enterDirectory(current.get(), name, status);
      if (!child) continue;
      auto names = namesIn(child.get());
      if (!names) continue;
      levels.push_back(Level{name, status, std::move(*names)});
      current = std::move(child);
      continue;
    }
    if (levels.size() == 1) return;
    // Back up one level. ".." is no link, but it leads wherever the directory lies now: when
    // that is not the directory the walk came from, the tree was moved and the walk stops.
    UniqueFd up(::openat(current.get(), "..", kDirectoryFlags));
    struct stat upStatus {};
    const Level& parent = levels[levels.size() - 2];
    if (!up || ::fstat(up.get(), &upStatus) != 0 || !sameFile(upStatus, parent.status)) return;
    (void)::unlinkat(up.get(), level.name.c_str(), AT_REMOVEDIR);
    levels.pop_back();
    current = std::move(up);
  }
}

}  // namespace

bool removeTree(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  const std::string name = normal.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  const std::filesystem::path parentPath =
      normal.has_parent_path() ? normal.parent_path() : std::filesystem::path(".");
  const UniqueFd parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return errno == ENOENT;

  struct stat status {};
  if (::fstatat(parent.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT;
  }
  if (S_ISDIR(status.st_mode)) {
    if (UniqueFd top = enterDirectory(parent.get(), name, status)) {
      if (auto names = namesIn(top.get())) {
        emptyDirectory(std::move(top), Level{name, status, std::move(*names)});
      }
    }
  }
  if (::unlinkat(parent.get(), name.c_str(), S_ISDIR(status.st_mode) ? AT_REMOVEDIR : 0) == 0) {
    return true;
  }
  return errno == ENOENT;
}

}  // namespace mevaro
