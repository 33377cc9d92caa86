#include "platform/work_directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/deferred_close.h"
#include "platform/paths.h"
#include "platform/tree_removal.h"
#include "platform/uuid.h"

namespace mevaro {

Result<WorkDirectory, PrivateDirectoryError> WorkDirectory::create(std::string_view prefix) {
  std::filesystem::path path =
      paths::temporaryDirectory() / (std::string(prefix) + UUID::random().upperString());
  if (auto made = createPrivateDirectory(path); !made) return makeUnexpected(made.error());
  // Only a reference to the directory, no access to it; when it cannot be had, the storage
  // is simply freed by the removal itself.
  UniqueFd held(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return WorkDirectory(std::move(path), std::move(held));
}

WorkDirectory::~WorkDirectory() { remove(); }

WorkDirectory::WorkDirectory(WorkDirectory&& other) noexcept
    : path_(std::exchange(other.path_, {})), held_(std::move(other.held_)) {}

WorkDirectory& WorkDirectory::operator=(WorkDirectory&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
    held_ = std::move(other.held_);
  }
  return *this;
}

void WorkDirectory::remove() noexcept {
  if (path_.empty()) return;
  // Most runs leave their directory empty: one system call removes it then.
  if (::rmdir(path_.c_str()) != 0) removeTree(path_);
  path_.clear();
  closeLater(std::move(held_));
}

}  // namespace mevaro
