/*
 * Copies an application bundle tree through open directory descriptors rather than through paths.
 * copyBundleTree opens the source without following links and has scanBundle measure the whole
 * tree before anything is written. It then creates the destination as a private folder and hands
 * both descriptors to a TreeCopier. The copier walks the tree recursively and keeps one
 * BundleTally for the whole walk, so every limit applies to the bundle as a whole. Each entry,
 * looked at without following links, is recreated as a folder, a regular file or a link; each
 * folder and file gets its masked mode only after it is filled.
 */
#include "update/stage/bundle_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/directory_names.h"
#include "platform/localization.h"
#include "platform/unique_fd.h"
#include "update/verify/bundle_file_list.h"
#include "update/verify/bundle_tally.h"

namespace mevaro {

namespace {

// "parent/name", or "name" at the top.
std::string joinedPath(const std::string& parent, const std::string& name) {
  // An empty parent means the entry is at the top: ("", "A") gives "A" and ("A", "B") gives "A/B".
  // Top-level paths never start with a slash, so root / path stays below the root.
  if (parent.empty()) return name;
  std::string path = parent;
  path += '/';
  path += name;
  return path;
}

// Deleter for the DIR handle; closedir also closes the descriptor that fdopendir took over.
struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// The failure that names the file or folder that could not be read or written, in full.
Unexpected<std::string> copyFailure(const std::filesystem::path& path, int error) {
  // The reason is strerror of the errno the caller captured; the path is given in full, not
  // relative to the bundle.
  return makeUnexpected(localized(MEVARO_TEXT("{1} could not be copied: {2}"),
                                  {path.string(), std::strerror(error)}));
}

// One copier serves a whole copy: tally_ counts entries and bytes across every folder, and buffer_
// is reused for every file.
class TreeCopier {
 public:
  // The roots name a failure's file in full: the folder that could not be read or written.
  TreeCopier(std::filesystem::path sourceRoot, std::filesystem::path destinationRoot)
      : sourceRoot_(std::move(sourceRoot)), destinationRoot_(std::move(destinationRoot)) {}

  // Copies the directory open at `source` into the directory open at `destination`.
  Result<void, std::string> copyDirectory(UniqueFd source, int destination, const std::string& path,
                                          int depth) {
    // Depth is 0 at the root and one more per level; a refusal ends the copy before the folder is
    // read.
    if (auto refused = BundleTally::folder(depth)) return makeUnexpected(std::move(*refused));
    // On success fdopendir owns the descriptor, so it is released from UniqueFd only then; on
    // failure UniqueFd still closes it.
    const std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(source.get()));
    if (!directory) return failure(path, Side::source);
    (void)source.release();
    // A failure to read the names is reported against this folder in the source.
    const auto names = readDirectoryNames(directory.get());
    if (!names) return failure(path, Side::source);
    for (const auto& name : *names) {
      const std::string entryPath = joinedPath(path, name);
      // Each entry is counted before it is copied, so the entry limit stops the copy before the
      // entry over the limit is written.
      if (auto refused = tally_.entry(entryPath)) return makeUnexpected(std::move(*refused));
      // Entries are looked up relative to the open directory's descriptor, so a renamed or
      // replaced path above it is never consulted.
      auto copied = copyEntry(::dirfd(directory.get()), destination, name, entryPath, depth);
      if (!copied) return copied;
    }
    return {};
  }

 private:
  Result<void, std::string> copyEntry(int sourceParent, int destinationParent,
                                      const std::string& name, const std::string& path, int depth) {
    struct stat status {};
    // AT_SYMLINK_NOFOLLOW gives the status of a link itself, so a link is copied as a link and
    // never followed.
    if (::fstatat(sourceParent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return failure(path, Side::source);
    }
    // The mode is taken from this first look and masked, which drops set-ID, sticky and group or
    // other write bits.
    const mode_t mode = status.st_mode & BundleTally::allowedModeBits;
    if (S_ISDIR(status.st_mode)) {
      // O_DIRECTORY and O_NOFOLLOW make the open fail if the entry was replaced by a link or a
      // non-folder after fstatat.
      UniqueFd source(
          ::openat(sourceParent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (source.get() < 0) return failure(path, Side::source);
      // Made private first and given its mode once filled, so a read-only directory of the
      // image can still be filled in the copy.
      if (::mkdirat(destinationParent, name.c_str(), 0700) != 0)
        return failure(path, Side::destination);
      // The new folder is reopened by name without following links, so a link planted in its place
      // fails instead of being written through.
      const UniqueFd destination(::openat(destinationParent, name.c_str(),
                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (destination.get() < 0) return failure(path, Side::destination);
      // The opened source descriptor moves into the recursion, where fdopendir takes it over.
      auto copied = copyDirectory(std::move(source), destination.get(), path, depth + 1);
      if (!copied) return copied;
      // The mode is set only after the children are written; a folder of mode 0555 set any earlier
      // would refuse them.
      if (::fchmod(destination.get(), mode) != 0) return failure(path, Side::destination);
      return {};
    }
    if (S_ISREG(status.st_mode)) return copyFile(sourceParent, destinationParent, name, path, mode);
    if (S_ISLNK(status.st_mode)) {
      // readlinkat does not end the text with a NUL. A length equal to the buffer size may mean
      // the text was cut, so that case is refused.
      std::array<char, PATH_MAX> target{};
      const ssize_t length = ::readlinkat(sourceParent, name.c_str(), target.data(), target.size());
      if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
        return failure(path, Side::source);
      }
      target[static_cast<std::size_t>(length)] = '\0';
      // The link is recreated with its text unchanged; it is never resolved, so nothing is read or
      // written through it.
      if (::symlinkat(target.data(), destinationParent, name.c_str()) != 0) {
        return failure(path, Side::destination);
      }
      return {};
    }
    // Anything that is not a folder, regular file or link ends the copy.
    return makeUnexpected(
        localized(MEVARO_TEXT("The app contains a device file, FIFO or socket: {1}"), {path}));
  }

  Result<void, std::string> copyFile(int sourceParent, int destinationParent,
                                     const std::string& name, const std::string& path,
                                     mode_t mode) {
    // O_NONBLOCK keeps the open from waiting for a writer if the entry became a FIFO after the
    // look; the fstat below then refuses it.
    const UniqueFd source(
        ::openat(sourceParent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    // Checked again on the open file: the entry may have changed since it was looked at.
    if (source.get() < 0 || ::fstat(source.get(), &status) != 0) return failure(path, Side::source);
    if (!S_ISREG(status.st_mode)) {
      return makeUnexpected(
          localized(MEVARO_TEXT("The app contains a device file, FIFO or socket: {1}"), {path}));
    }
    // O_CREAT with O_EXCL fails if the name already exists, link or not, so an existing file is
    // never written through. 0600 keeps the file writable and private until it is filled.
    const UniqueFd destination(::openat(destinationParent, name.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                        0600));
    if (destination.get() < 0) return failure(path, Side::destination);
    // 256 KiB; once the first file is copied, later calls keep the same allocation.
    buffer_.resize(std::size_t{256} * 1024);
    while (true) {
      const ssize_t n = ::read(source.get(), buffer_.data(), buffer_.size());
      // An interrupted read is retried rather than reported.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failure(path, Side::source);
      if (n == 0) break;
      // The bytes actually read are counted, so a file that grew after scanBundle measured it is
      // still stopped at the limit.
      if (auto refused = tally_.content(static_cast<std::uint64_t>(n))) {
        return makeUnexpected(std::move(*refused));
      }
      // write may take fewer bytes than asked; the loop resumes at the offset already written
      // until all n are out.
      for (ssize_t written = 0; written < n;) {
        const ssize_t w = ::write(destination.get(), buffer_.data() + written,
                                  static_cast<std::size_t>(n - written));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return failure(path, Side::destination);
        written += w;
      }
    }
    // Set after the data, so a read-only mode such as 0444 does not block the writing.
    if (::fchmod(destination.get(), mode) != 0) return failure(path, Side::destination);
    return {};
  }

  enum class Side { source, destination };

  Unexpected<std::string> failure(const std::string& path, Side side) const {
    // errno is saved first, before building paths or text can change it.
    const int error = errno;
    const auto& root = side == Side::source ? sourceRoot_ : destinationRoot_;
    // An empty path means the root itself; otherwise the relative path is joined below the root of
    // the side that failed.
    return copyFailure(path.empty() ? root : root / path, error);
  }

  std::filesystem::path sourceRoot_;
  std::filesystem::path destinationRoot_;
  BundleTally tally_;
  std::vector<char> buffer_;
};

}  // namespace

Result<void, std::string> copyBundleTree(const std::filesystem::path& source,
                                         const std::filesystem::path& destination) {
  // O_NOFOLLOW makes a source that is a link fail here.
  UniqueFd sourceFd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (sourceFd.get() < 0) return copyFailure(source, errno);
  // What the source holds is judged before anything is written: a tree beyond the limits (a
  // sparse file claiming gigabytes, say) is refused without filling the disk first.
  if (auto measured = scanBundle(source, false); !measured) {
    return makeUnexpected(std::move(measured.error()));
  }
  // The root's status is read from the open descriptor and is used only for the mode applied at
  // the very end.
  struct stat status {};
  if (::fstat(sourceFd.get(), &status) != 0) return copyFailure(source, errno);
  // mkdir fails with EEXIST if the destination already exists, which keeps the precondition that
  // it must not exist yet.
  if (::mkdir(destination.c_str(), 0700) != 0) return copyFailure(destination, errno);
  const UniqueFd destinationFd(
      ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (destinationFd.get() < 0) return copyFailure(destination, errno);
  TreeCopier copier(source, destination);
  // The root has the empty relative path and depth 0.
  auto copied = copier.copyDirectory(std::move(sourceFd), destinationFd.get(), "", 0);
  if (!copied) return copied;
  // The root gets its masked mode last, after the whole tree is written inside it.
  if (::fchmod(destinationFd.get(), status.st_mode & BundleTally::allowedModeBits) != 0) {
    return copyFailure(destination, errno);
  }
  return {};
}

}  // namespace mevaro
