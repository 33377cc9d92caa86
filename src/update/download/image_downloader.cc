// The download of a release's image: streamed to its file and hashed on the way, so the
// image is never held in memory nor read back to check it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/localization.h"
#include "platform/unique_fd.h"
#include "update/download/image_downloader.h"
#include "update/download/image_file.h"
#include "update/download/sha256_hasher.h"
#include "update/feed/bridge_update_checker.h"
#include "update/https/update_http_client.h"

namespace mevaro {

namespace {

using Kind = BridgeUpdateError::Kind;

constexpr std::size_t kBufferBytes = 65'536;

BridgeSystemError systemError(int code, const std::filesystem::path& path) {
  return {{code, std::generic_category()}, path};
}

// Writes all of `bytes`, resuming after interruptions and short writes.
std::optional<BridgeSystemError> writeAll(int fd, std::span<const char> bytes,
                                          const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return systemError(errno, path);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

class ImageFile : public UpdateHTTPReceiver {
 public:
  ImageFile(std::filesystem::path path, std::int64_t size) : path_(std::move(path)), size_(size) {}

  std::optional<BridgeUpdateFailure> response(const UpdateHTTPResponse& response) override {
    if (auto checked = BridgeUpdateChecker::check(response); !checked) return checked.error();
    if (response.expectedLength > size_) return BridgeUpdateError::simple(Kind::sizeMismatch);
    // A link planted at the image's name is refused rather than followed.
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_ || ::fchmod(fd_.get(), 0600) != 0) {
      return BridgeUpdateError::installFailed(
          localized(MEVARO_TEXT("The update could not be saved.")));
    }
    buffer_.reserve(kBufferBytes);
    return std::nullopt;
  }

  std::optional<BridgeUpdateFailure> bytes(std::span<const char> piece) override {
    // The excess is refused before any of it is written or hashed.
    if (static_cast<std::int64_t>(piece.size()) > size_ - received_) {
      return BridgeUpdateError::simple(Kind::sizeMismatch);
    }
    received_ += static_cast<std::int64_t>(piece.size());
    hasher_.update(piece);
    while (!piece.empty()) {
      const std::size_t taken = std::min(piece.size(), kBufferBytes - buffer_.size());
      buffer_.insert(buffer_.end(), piece.begin(), piece.begin() + static_cast<long>(taken));
      piece = piece.subspan(taken);
      if (buffer_.size() == kBufferBytes) {
        // A write that fails (a full disk) is the file system's failure, not the network's.
        if (auto failed = writeAll(fd_.get(), buffer_, path_)) return *failed;
        buffer_.clear();
      }
    }
    return std::nullopt;
  }

  // Writes the rest and closes the file, then judges size and digest (checkImage) from what
  // was written: the file's size on disk, unknown when it is not what was received, then the
  // digest of the bytes.
  Result<void, BridgeUpdateFailure> finish(const BridgeUpdateManifest& manifest) {
    if (auto failed = writeAll(fd_.get(), buffer_, path_)) return makeUnexpected(*failed);
    struct stat status {};
    const std::int64_t onDisk = ::fstat(fd_.get(), &status) == 0 ? status.st_size : -1;
    if (::close(fd_.release()) != 0) return makeUnexpected(systemError(errno, path_));
    if (auto checked = checkImage(onDisk == received_ ? onDisk : -1, hasher_.finish(), manifest);
        !checked) {
      return makeUnexpected(checked.error());
    }
    return {};
  }

 private:
  std::filesystem::path path_;
  std::int64_t size_;
  std::int64_t received_ = 0;
  UniqueFd fd_;
  std::vector<char> buffer_;
  Sha256Hasher hasher_;
};

}  // namespace

Result<std::filesystem::path, BridgeUpdateFailure> ImageDownloader::download(
    const BridgeUpdateManifest& manifest, const std::filesystem::path& workDirectory,
    const std::stop_token& stop) const {
  auto destination = imageLocation(manifest, workDirectory);
  if (!destination) return makeUnexpected(destination.error());
  ImageFile image(*destination, manifest.size);
  auto sent = sendUpdateRequest(session, {manifest.url, std::nullopt}, image, stop);
  if (!sent) return makeUnexpected(std::move(sent.error()));
  if (auto finished = image.finish(manifest); !finished) {
    return makeUnexpected(std::move(finished.error()));
  }
  return std::move(*destination);
}

}  // namespace mevaro
