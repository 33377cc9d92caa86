#pragma once

// The two questions the readiness test asks of the file system, behind a seam so tests can
// answer them without touching the disk.

#include <string>

namespace mevaro {

class LocalCommandFileSystem {
 public:
  enum class Entry { none, directory, other };

  virtual ~LocalCommandFileSystem() = default;

  // What exists at `path`, following symbolic links: a dangling link is `none`.
  virtual Entry entryAt(const std::string& path) const = 0;
  // Whether the current user may execute the file at `path`.
  virtual bool isExecutableFile(const std::string& path) const = 0;

  // The real file system (stat and access with X_OK). Shared, stateless, thread-safe.
  static const LocalCommandFileSystem& standard();
};

}  // namespace mevaro
