#pragma once

// SHA-256 over bytes fed in pieces, so a file or a stream is hashed as it passes by.

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/result.h"

namespace mevaro {

class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void update(std::span<const char> bytes);
  // The digest as 64 lower-case hexadecimal digits. Call once; update() no more after it.
  std::string finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The digest of everything readable from `fd` from its current offset to its end, read
// 1 MiB at a time, as 64 lower-case hexadecimal digits; the system's error when a read
// fails. The descriptor stays open.
[[nodiscard]] Result<std::string, std::error_code> sha256OfDescriptor(int fd);
// The same, reading through `buffer` (resized to 1 MiB), so a caller hashing many files
// allocates it once.
[[nodiscard]] Result<std::string, std::error_code> sha256OfDescriptor(int fd,
                                                                      std::vector<char>& buffer);
// The digest of the whole file at `file`; the system's error when it cannot be opened or read.
[[nodiscard]] Result<std::string, std::error_code> sha256OfFile(const std::filesystem::path& file);

}  // namespace mevaro
