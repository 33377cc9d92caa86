#pragma once

// SHA-256 over bytes fed in pieces, so a file or a stream is hashed as it passes by.

#include <memory>
#include <span>
#include <string>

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

}  // namespace mevaro
