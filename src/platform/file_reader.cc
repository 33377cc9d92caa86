/*
 * Opens a path non-blocking and close-on-exec, then reads it in 64 KiB chunks into a string until
 * end of file, the limit, or a read that would block. The regular-file variant also refuses a
 * symbolic link as the last name, and checks the kind on the open descriptor, so the file checked
 * is the file read.
 */
#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/unique_fd.h"

namespace mevaro {

namespace {

std::error_code lastError() { return {errno, std::system_category()}; }

Result<std::string, std::error_code> readOpenFile(const UniqueFd& fd, std::size_t limit) {
  std::string bytes;
  char buffer[64 * 1024];
  while (bytes.size() < limit) {
    // Never asks for more than the limit leaves: with limit 100 000, the second read asks for 34
    // 464 bytes.
    const std::size_t wanted = std::min(sizeof buffer, limit - bytes.size());
    const ssize_t n = ::read(fd.get(), buffer, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A FIFO whose writer is still there but silent: what arrived so far is all there is.
      if (errno == EAGAIN) break;
      return makeUnexpected(lastError());
    }
    // Zero bytes means end of file, or a FIFO without a writer.
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace

Result<std::string, std::error_code> readFileAtMost(const std::filesystem::path& path,
                                                    std::size_t limit) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return makeUnexpected(lastError());
  return readOpenFile(fd, limit);
}

Result<std::string, std::error_code> readRegularFileAtMost(const std::filesystem::path& path,
                                                           std::size_t limit) {
  const UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) return makeUnexpected(lastError());
  struct stat status {};
  // Checked on the descriptor, not the path, so a rename after open cannot swap the file.
  if (::fstat(fd.get(), &status) != 0) return makeUnexpected(lastError());
  if (!S_ISREG(status.st_mode))
    return makeUnexpected(std::make_error_code(std::errc::invalid_argument));
  return readOpenFile(fd, limit);
}

}  // namespace mevaro
