#include "localcommand/local_command_file_system.h"

#include <sys/stat.h>
#include <unistd.h>

namespace mevaro {

namespace {

class PosixFileSystem final : public LocalCommandFileSystem {
 public:
  // A path with a NUL byte names nothing: the system calls would see only its first part.
  Entry entryAt(const std::string& path) const override {
    if (path.find('\0') != std::string::npos) return Entry::none;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return Entry::none;
    return S_ISDIR(info.st_mode) ? Entry::directory : Entry::other;
  }

  // access() judges with the real user and group, which is this process's own identity: the
  // bridge never changes it.
  bool isExecutableFile(const std::string& path) const override {
    return path.find('\0') == std::string::npos && ::access(path.c_str(), X_OK) == 0;
  }
};

}  // namespace

const LocalCommandFileSystem& LocalCommandFileSystem::standard() {
  static const PosixFileSystem fileSystem;
  return fileSystem;
}

}  // namespace mevaro
