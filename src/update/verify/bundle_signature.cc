/*
 * Signs a bundle's file list on the release side and checks it on the installing side. signBundle
 * creates the signature directory, scans the bundle, refuses modes or links that no installation
 * would accept, and passes the list to writeSignedFileList, which encodes it, signs those exact
 * bytes and writes both files. checkBundleSignature reads the list and signature without following
 * links and verifies the signature before decoding anything. It then checks identifier, team and
 * links, rescans the bundle, and walks the signed and scanned lists together, both sorted by path.
 */
#include "update/verify/bundle_signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/localization.h"
#include "platform/unique_fd.h"
#include "update/verify/bundle_tally.h"
#include "update/verify/ed25519.h"

namespace mevaro {

namespace {

// Upper bound for the encoded list when checking: 16 << 20, that is 16 MiB.
constexpr std::size_t kMaximumFileListBytes = std::size_t{16} << 20;

// The file at `relative` below `bundle`, opened component by component without following a
// link anywhere below the bundle; nothing unless it is a regular file of at most `maximum`
// bytes.
std::optional<std::string> readInsideBundle(const std::filesystem::path& bundle,
                                            const std::filesystem::path& relative,
                                            std::size_t maximum) {
  // O_NOFOLLOW here covers only the bundle path's last component; every deeper component is opened
  // relative to the previous descriptor with O_NOFOLLOW as well.
  UniqueFd current(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!current) return std::nullopt;
  // For "Contents/CodeSignature/FileList.json" the loop opens "Contents", then "CodeSignature",
  // and the file name is opened last, below.
  const auto fileName = relative.filename();
  for (const auto& component : relative.parent_path()) {
    UniqueFd next(::openat(current.get(), component.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::nullopt;
    // `current` now refers to the deeper directory; the next component is opened relative to it.
    current = std::move(next);
  }
  // O_NONBLOCK keeps the open from waiting when a FIFO sits under the name; fstat below then
  // refuses anything but a regular file.
  const UniqueFd file(
      ::openat(current.get(), fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::size_t>(status.st_size) > maximum) {
    return std::nullopt;
  }
  // One byte more than the reported size is read, so a file that grew after fstat shows it: with
  // `maximum` 64 and st_size 64, a grown file fills 65 bytes and is refused below.
  std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    // A read interrupted by a signal is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // End of file before the buffer is full; resize keeps only the bytes read.
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > maximum) return std::nullopt;
  bytes.resize(filled);
  return bytes;
}

// "0775" for 0775.
std::string octal(std::uint32_t mode) {
  // Four octal digits, three bits each from shift 9 down to 0, so 04755 gives "4755"; bits above
  // 07777 are not shown.
  std::string digits;
  for (int shift = 9; shift >= 0; shift -= 3)
    digits += static_cast<char>('0' + ((mode >> shift) & 7));
  return digits;
}

// The English sentence is localized with `path` as its {1} argument; callers whose sentence has no
// placeholder pass no path.
Unexpected<std::string> failure(std::string_view english, std::string_view path = {}) {
  return makeUnexpected(localized(english, {path}));
}

}  // namespace

Result<void, std::string> writeSignedFileList(const std::filesystem::path& bundle,
                                              const BundleFileList& list,
                                              std::string_view privateKeyPEM) {
  // These bytes are signed and written unchanged, so the checker verifies exactly what was encoded
  // here.
  const std::string encoded = encodeBundleFileList(list);
  const auto signature = ed25519::sign(privateKeyPEM, encoded);
  if (!signature)
    return makeUnexpected(std::string("the signing key is not an Ed25519 private key"));
  std::error_code error;
  // Created here as well, so writeSignedFileList works on its own without signBundle having run
  // first.
  std::filesystem::create_directories(bundle / std::string(kSignatureDirectory), error);
  if (error) return makeUnexpected(error.message());
  for (const auto& [path, bytes] :
       {std::pair{kFileListPath, std::string_view(encoded)},
        std::pair{kFileListSignaturePath, std::string_view(*signature)}}) {
    // The list is written first, then its signature, each replaced atomically with mode 0644.
    auto written = replaceFileAtomically(bundle / std::string(path), bytes, 0644);
    if (!written) return makeUnexpected(written.error().message());
  }
  return {};
}

Result<void, std::string> signBundle(const std::filesystem::path& bundle,
                                     std::string_view privateKeyPEM, std::string_view identifier,
                                     std::string_view team) {
  // The signature directory is made first, so the list names it.
  std::error_code error;
  std::filesystem::create_directories(bundle / std::string(kSignatureDirectory), error);
  if (error) return makeUnexpected(error.message());
  // The scan with digests already applies the tally limits and refuses device files, FIFOs and
  // sockets.
  auto entries = scanBundle(bundle);
  if (!entries) return makeUnexpected(std::move(entries.error()));
  for (const auto& entry : *entries) {
    // Links are exempt from the mode check. For a folder of mode 0775, 0775 & ~0755 is 020, so it
    // is refused as "mode 0775 on …".
    if (entry.type != BundleEntry::Type::link &&
        (entry.mode & ~BundleTally::allowedModeBits) != 0) {
      return makeUnexpected("mode " + octal(entry.mode) + " on " + entry.path +
                            ": no set-ID or sticky bit, and only the owner may write");
    }
    if (entry.type == BundleEntry::Type::link && linkLeavesBundle(entry.path, entry.target)) {
      return makeUnexpected("link leaves the bundle: " + entry.path + " -> " + entry.target);
    }
  }
  return writeSignedFileList(
      bundle, BundleFileList{std::string(identifier), std::string(team), std::move(*entries)},
      privateKeyPEM);
}

Result<void, std::string> checkBundleSignature(const std::filesystem::path& bundle,
                                               std::string_view publicKey,
                                               std::string_view identifier, std::string_view team) {
  // A signature file longer than kSignatureBytes fails this read and is reported as no signature
  // at all.
  const auto encoded = readInsideBundle(bundle, std::string(kFileListPath), kMaximumFileListBytes);
  const auto signature =
      readInsideBundle(bundle, std::string(kFileListSignaturePath), ed25519::kSignatureBytes);
  if (!encoded || !signature) return failure(MEVARO_TEXT("The app carries no signature."));
  const auto verified = ed25519::verify(publicKey, *encoded, *signature);
  // An error here is the loader's text when libcrypto is unavailable; a false result means a
  // mismatch and is handled next.
  if (!verified) return makeUnexpected(verified.error());
  if (!*verified) {
    return failure(MEVARO_TEXT("The signature does not match the app's list of files."));
  }
  // Decoded only after the signature holds, so the decoder never sees bytes the developer did not
  // sign.
  const auto list = decodeBundleFileList(*encoded);
  if (!list) return failure(MEVARO_TEXT("The app's list of files cannot be read."));
  if (list->identifier != identifier || list->team != team) {
    return failure(MEVARO_TEXT("The app is signed for another app or developer."));
  }
  for (const auto& entry : list->entries) {
    // Checked on the signed list; the merge below then requires each link on disk to carry exactly
    // the signed text.
    if (entry.type == BundleEntry::Type::link && linkLeavesBundle(entry.path, entry.target)) {
      return failure(MEVARO_TEXT("A link points outside the app: {1}"), entry.path);
    }
  }
  auto found = scanBundle(bundle);
  if (!found) return makeUnexpected(std::move(found.error()));
  // Both lists are sorted by path: one merge finds every missing, extra and changed entry,
  // and the first of them in path order is reported.
  auto expected = list->entries.begin();
  auto actual = found->begin();
  while (expected != list->entries.end() || actual != found->end()) {
    // A signed path sorting before the current disk path cannot appear later on disk. With signed
    // [A, C] and disk [A, B], A matches, then B < C reports B as not covered.
    if (actual == found->end() ||
        (expected != list->entries.end() && expected->path < actual->path)) {
      return failure(MEVARO_TEXT("A signed file is missing: {1}"), expected->path);
    }
    if (expected == list->entries.end() || actual->path < expected->path) {
      return failure(MEVARO_TEXT("A file is not covered by the signature: {1}"), actual->path);
    }
    // The whole entry is compared: type, mode, digest and link text.
    if (!(*expected == *actual)) {
      return failure(MEVARO_TEXT("A file differs from its signed version: {1}"), expected->path);
    }
    ++expected;
    ++actual;
  }
  return {};
}

}  // namespace mevaro
