/*
 * Builds, writes and reads the list of a bundle's entries. scanBundle walks the bundle through
 * directory descriptors without following links, recording each directory, regular file (mode and
 * optionally its SHA-256) and link (its target), while one BundleTally refuses a bundle beyond its
 * limits; the result is sorted by path. encodeBundleFileList writes that list as JSON,
 * decodeBundleFileList accepts only the exact shape it writes and sorts the same way, and
 * linkLeavesBundle judges a link target by its text alone.
 */
#include "update/verify/bundle_file_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/directory_names.h"
#include "platform/localization.h"
#include "platform/unique_fd.h"
#include "update/download/sha256_hasher.h"
#include "update/verify/bundle_tally.h"

namespace mevaro {

namespace {

using nlohmann::json;

// The last return covers a value outside the three enumerators.
const char* typeName(BundleEntry::Type type) {
  switch (type) {
    case BundleEntry::Type::directory:
      return "directory";
    case BundleEntry::Type::file:
      return "file";
    case BundleEntry::Type::link:
      return "link";
  }
  return "file";
}

// "a/b" passes; "", "/a", "a/", "a//b", "./a" and "a/.." fail. When the last component ends at the
// path's end, start becomes size plus one and the loop stops.
bool isPlainRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const auto component = path.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (component.find('\0') != std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

// The list and its signature are left out of the scan and refused in a decoded list, since they
// cannot describe themselves.
bool isSignatureFile(std::string_view path) {
  return path == kFileListPath || path == kFileListSignaturePath;
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// Appends to the caller's vector; one tally runs over the whole walk, so counts add up across
// folders, and one buffer is reused for every digest.
class Scanner {
 public:
  Scanner(std::vector<BundleEntry>& entries, bool digests) : entries_(entries), digests_(digests) {}

  // Reads the directory open at `fd` (which the scanner then owns) below `prefix`.
  Result<void, std::string> scanDirectory(int fd, const std::string& prefix, int depth) {
    // Owned first, so the descriptor is closed when fdopendir fails.
    UniqueFd owned(fd);
    const std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(owned.get()));
    if (!directory) return unreadable(prefix);
    (void)owned.release();  // closedir() closes it now
    // The bundle top is depth 0, each folder below one more.
    if (auto refused = BundleTally::folder(depth)) return fail(std::move(*refused));
    const auto names = readDirectoryNames(directory.get());
    if (!names) return unreadable(prefix);
    for (const auto& name : *names) {
      std::string path = prefix;
      if (!path.empty()) path += '/';
      path += name;
      // Skipped before the tally, so these files count toward no limit.
      if (isSignatureFile(path)) continue;
      if (auto refused = tally_.entry(path)) return fail(std::move(*refused));
      // Names are resolved against the open directory's descriptor, not a path string.
      auto scanned = scanEntry(::dirfd(directory.get()), name, path, depth);
      if (!scanned) return scanned;
    }
    return {};
  }

 private:
  Result<void, std::string> scanEntry(int parent, const std::string& name, const std::string& path,
                                      int depth) {
    struct stat status {};
    // AT_SYMLINK_NOFOLLOW describes a link itself instead of what it points to.
    if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return unreadable(path);
    }
    BundleEntry entry;
    entry.path = path;
    // Keeps the permission bits together with the setuid, setgid and sticky bits.
    entry.mode = status.st_mode & 07777;
    if (S_ISLNK(status.st_mode)) {
      entry.type = BundleEntry::Type::link;
      std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
      const ssize_t length = ::readlinkat(parent, name.c_str(), target.data(), target.size());
      // A target that fills the whole buffer may have been cut off, so it is refused like a failed
      // read.
      if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return unreadable(path);
      target.resize(static_cast<std::size_t>(length));
      entry.target = std::move(target);
      entries_.push_back(std::move(entry));
      return {};
    }
    if (S_ISREG(status.st_mode)) {
      entry.type = BundleEntry::Type::file;
      // The size is checked against the limits before any byte is read for the digest.
      if (auto refused = tally_.content(static_cast<std::uint64_t>(status.st_size))) {
        return fail(std::move(*refused));
      }
      if (!digests_) {
        entries_.push_back(std::move(entry));
        return {};
      }
      const UniqueFd fd(
          ::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
      if (!fd) return unreadable(path);
      auto digest = sha256OfDescriptor(fd.get(), buffer_);
      if (!digest) return unreadable(path);
      entry.sha256 = std::move(*digest);
      entries_.push_back(std::move(entry));
      return {};
    }
    if (S_ISDIR(status.st_mode)) {
      entry.type = BundleEntry::Type::directory;
      // A directory is recorded before its contents; the sort in scanBundle orders them
      // afterwards.
      entries_.push_back(std::move(entry));
      const int fd =
          ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return unreadable(path);
      // The new descriptor passes to scanDirectory, which owns it from here.
      return scanDirectory(fd, path, depth + 1);
    }
    // Whatever is neither link, regular file nor directory: a device, FIFO or socket.
    return fail(
        localized(MEVARO_TEXT("The app contains a device file, FIFO or socket: {1}"), {path}));
  }

  static Unexpected<std::string> fail(std::string detail) {
    return makeUnexpected(std::move(detail));
  }
  static Unexpected<std::string> unreadable(const std::string& path) {
    // The bundle top has an empty prefix and is shown as ".".
    return fail(localized(MEVARO_TEXT("A file of the app could not be read: {1}"),
                          {path.empty() ? std::string_view(".") : std::string_view(path)}));
  }

  std::vector<BundleEntry>& entries_;
  bool digests_;
  BundleTally tally_;
  std::vector<char> buffer_;
};

}  // namespace

// Writes format 1 with the entries in list order; a file adds its sha256, a link its target, a
// directory neither.
std::string encodeBundleFileList(const BundleFileList& list) {
  json files = json::array();
  for (const auto& entry : list.entries) {
    json item = {{"path", entry.path}, {"type", typeName(entry.type)}, {"mode", entry.mode}};
    if (entry.type == BundleEntry::Type::file) item["sha256"] = entry.sha256;
    if (entry.type == BundleEntry::Type::link) item["target"] = entry.target;
    files.push_back(std::move(item));
  }
  const json document = {{"format", 1},
                         {"identifier", list.identifier},
                         {"team", list.team},
                         {"files", std::move(files)}};
  // Names that are not UTF-8 are written with U+FFFD, which a scan never matches, so such a
  // bundle fails its own verification instead of signing something else than it holds.
  return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<BundleFileList> decodeBundleFileList(std::string_view bytes) {
  // Parsing without exceptions yields a discarded value on malformed input, refused below.
  const json document = json::parse(bytes, nullptr, false);
  // Exactly four members, so any extra or missing member refuses the whole list.
  if (document.is_discarded() || !document.is_object() || document.size() != 4) {
    return std::nullopt;
  }
  const auto format = document.find("format");
  const auto identifier = document.find("identifier");
  const auto team = document.find("team");
  const auto files = document.find("files");
  if (format == document.end() || !format->is_number_integer() || *format != 1 ||
      identifier == document.end() || !identifier->is_string() || team == document.end() ||
      !team->is_string() || files == document.end() || !files->is_array()) {
    return std::nullopt;
  }
  BundleFileList list;
  list.identifier = identifier->get<std::string>();
  list.team = team->get<std::string>();
  std::set<std::string> seen;
  for (const auto& item : *files) {
    if (!item.is_object()) return std::nullopt;
    const auto path = item.find("path");
    const auto type = item.find("type");
    const auto mode = item.find("mode");
    if (path == item.end() || !path->is_string() || type == item.end() || !type->is_string() ||
        mode == item.end() || !mode->is_number_unsigned() || mode->get<std::uint64_t>() > 07777) {
      return std::nullopt;
    }
    BundleEntry entry;
    entry.path = path->get<std::string>();
    entry.mode = mode->get<std::uint32_t>();
    const auto typeText = type->get<std::string>();
    // A directory has path, type and mode; a file or link one member more, so any extra member
    // refuses it.
    std::size_t expectedSize = 3;
    if (typeText == "directory") {
      entry.type = BundleEntry::Type::directory;
    } else if (typeText == "file") {
      entry.type = BundleEntry::Type::file;
      const auto digest = item.find("sha256");
      if (digest == item.end() || !digest->is_string()) return std::nullopt;
      entry.sha256 = digest->get<std::string>();
      expectedSize = 4;
    } else if (typeText == "link") {
      entry.type = BundleEntry::Type::link;
      const auto target = item.find("target");
      if (target == item.end() || !target->is_string()) return std::nullopt;
      entry.target = target->get<std::string>();
      expectedSize = 4;
    } else {
      return std::nullopt;
    }
    if (item.size() != expectedSize || !isPlainRelativePath(entry.path) ||
        isSignatureFile(entry.path) || !seen.insert(entry.path).second) {
      return std::nullopt;
    }
    list.entries.push_back(std::move(entry));
  }
  // Sorted by path the same way scanBundle sorts, so both lists come in one order.
  std::sort(list.entries.begin(), list.entries.end(),
            [](const BundleEntry& a, const BundleEntry& b) { return a.path < b.path; });
  return list;
}

bool linkLeavesBundle(std::string_view entryPath, std::string_view target) {
  // An empty target or one starting at the root always counts as leaving.
  if (target.empty() || target.front() == '/') return true;
  // The climb starts from the directory that holds the link, a real directory of the bundle
  // this many levels below its top. ".." is allowed only before every other component: after
  // a name, that name might itself be a link, and climbing from where it leads could leave
  // the bundle although the text seems to stay inside.
  std::ptrdiff_t depth = std::count(entryPath.begin(), entryPath.end(), '/');
  bool descended = false;
  std::size_t start = 0;
  // For "Contents/MacOS/link" depth starts at 2: "../../x" climbs to 0 and stays inside,
  // "../../../x" reaches -1 and leaves, and "a/../b" leaves because ".." follows a name.
  while (start <= target.size()) {
    const std::size_t end = std::min(target.find('/', start), target.size());
    const auto component = target.substr(start, end - start);
    if (component == "..") {
      if (descended || --depth < 0) return true;
    } else if (!component.empty() && component != ".") {
      descended = true;
    }
    start = end + 1;
  }
  return false;
}

Result<std::vector<BundleEntry>, std::string> scanBundle(const std::filesystem::path& bundle,
                                                         bool digests) {
  std::vector<BundleEntry> entries;
  // O_NOFOLLOW makes a bundle path that is itself a link fail to open.
  const int fd = ::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return makeUnexpected(
        localized(MEVARO_TEXT("A file of the app could not be read: {1}"), {"."}));
  }
  Scanner scanner(entries, digests);
  // The top is scanned with an empty prefix at depth 0, so entry paths are relative to the bundle.
  auto scanned = scanner.scanDirectory(fd, "", 0);
  if (!scanned) return makeUnexpected(std::move(scanned.error()));
  std::sort(entries.begin(), entries.end(),
            [](const BundleEntry& a, const BundleEntry& b) { return a.path < b.path; });
  return entries;
}

}  // namespace mevaro
