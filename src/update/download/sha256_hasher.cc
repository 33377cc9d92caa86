/*
 * Computes SHA-256 through the crypto library's digest context. The hasher takes pieces through
 * update() and gives the hexadecimal digest once through finish(), and the descriptor and file
 * helpers feed it reads of 1 MiB.
 */
#include "update/download/sha256_hasher.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/hex.h"
#include "platform/unique_fd.h"
#include "update/verify/crypto_library.h"

namespace mevaro {

struct Sha256Hasher::Context {
  // Members initialize in declaration order, so crypto is bound before digest uses it to create
  // the context.
  const CryptoLibrary& crypto = CryptoLibrary::required();
  EVP_MD_CTX* digest = crypto.mdContextNew();
  ~Context() { crypto.mdContextFree(digest); }
};

// OpenSSL fails these calls only when it cannot allocate or the algorithm is missing from
// the library; neither leaves anything sensible to do, so they end the program.
Sha256Hasher::Sha256Hasher() : context_(std::make_unique<Context>()) {
  const CryptoLibrary& crypto = context_->crypto;
  if (context_->digest == nullptr ||
      crypto.digestInit(context_->digest, crypto.sha256(), nullptr) != 1) {
    std::abort();
  }
}

Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::update(std::span<const char> bytes) {
  // An empty piece skips the library call altogether.
  if (bytes.empty()) return;
  if (context_->crypto.digestUpdate(context_->digest, bytes.data(), bytes.size()) != 1) {
    std::abort();
  }
}

std::string Sha256Hasher::finish() {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (context_->crypto.digestFinal(context_->digest, digest.data(), &length) != 1) std::abort();
  // This is checked only in debug builds; SHA-256 yields 32 bytes, which become 64 hexadecimal
  // digits.
  assert(length == 32);
  return lowerHex(std::span(digest.data(), length));
}

Result<std::string, std::error_code> sha256OfDescriptor(int fd) {
  std::vector<char> buffer;
  return sha256OfDescriptor(fd, buffer);
}

Result<std::string, std::error_code> sha256OfDescriptor(int fd, std::vector<char>& chunk) {
  Sha256Hasher hasher;
  chunk.resize(std::size_t{1} << 20);
  while (true) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    // A read interrupted by a signal is retried. A read of zero bytes is the end, so an empty
    // input gives the digest of no bytes.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return makeUnexpected(std::error_code(errno, std::generic_category()));
    if (got == 0) break;
    hasher.update(std::span(chunk.data(), static_cast<std::size_t>(got)));
  }
  return hasher.finish();
}

Result<std::string, std::error_code> sha256OfFile(const std::filesystem::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return makeUnexpected(std::error_code(errno, std::generic_category()));
  return sha256OfDescriptor(fd.get());
}

}  // namespace mevaro
