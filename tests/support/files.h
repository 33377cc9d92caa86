#pragma once

// Reading and writing whole files in tests.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace mevaro::testing {

// The whole file, or "" when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file's contents with `bytes` and gives it `mode`.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes,
                      std::filesystem::perms mode) {
  std::ofstream(path, std::ios::binary) << bytes;
  std::filesystem::permissions(path, mode);
}

// The permission bits (with set-ID and sticky) of the entry itself, links not followed;
// 0 when it does not exist.
inline unsigned permissionBits(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

}  // namespace mevaro::testing
