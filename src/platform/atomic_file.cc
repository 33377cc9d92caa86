#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/unique_fd.h"
#include "platform/uuid.h"

namespace mevaro {

namespace {

std::error_code lastError() { return {errno, std::system_category()}; }

std::error_code writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastError();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<void, std::error_code> replaceFileAtomicallyAt(int directory, const std::string& name,
                                                      std::string_view bytes, mode_t mode,
                                                      Durability durability) {
  const bool synced = durability == Durability::synced;
  std::string temporary;
  UniqueFd fd;
  // A fresh UUID practically never exists already; retrying covers the rare leftover.
  for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
    temporary = ".";
    temporary.append(name).append(".").append(UUID::random().upperString());
    // The mode is given to open(2) itself and O_EXCL refuses anything already there (links
    // included), so the contents are never more readable than `mode`.
    fd.reset(::openat(directory, temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd && errno != EEXIST) return makeUnexpected(lastError());
  }
  if (!fd) return makeUnexpected(std::make_error_code(std::errc::file_exists));

  // The umask can only narrow the mode; set it exactly.
  std::error_code error;
  if (::fchmod(fd.get(), mode) != 0) error = lastError();
  if (!error) error = writeAll(fd.get(), bytes);
  if (!error && synced && ::fsync(fd.get()) != 0) error = lastError();
  // Closed here rather than by the owner: its error still says the data did not arrive.
  if (::close(fd.release()) != 0 && !error) error = lastError();
  if (!error && ::renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) {
    error = lastError();
  }
  if (error) {
    ::unlinkat(directory, temporary.c_str(), 0);
    return makeUnexpected(error);
  }
  if (!synced) return {};
  // Make the rename itself durable; readers already see the new file if this fails. The
  // directory may be open for lookups only, which cannot be synced.
  if (const UniqueFd dirFd(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dirFd) {
    ::fsync(dirFd.get());
  }
  return {};
}

Result<void, std::error_code> replaceFileAtomically(const std::filesystem::path& file,
                                                    std::string_view bytes, mode_t mode,
                                                    Durability durability) {
  std::filesystem::path directory = file.parent_path();
  if (directory.empty()) directory = ".";
  // For lookups only: a folder its owner may write but not list still takes the file.
  const UniqueFd dirFd(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd) return makeUnexpected(lastError());
  return replaceFileAtomicallyAt(dirFd.get(), file.filename().string(), bytes, mode, durability);
}

}  // namespace mevaro
