// The download of a release's image: streamed to its file and hashed on the way, so a fresh
// image is never held in memory nor read back to check it. A download cut short is kept
// (partial_image.h) and resumed with a range request; the bytes kept are then read back once
// and hashed ahead of the new ones.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/localization.h"
#include "platform/unique_fd.h"
#include "update/download/image_downloader.h"
#include "update/download/image_file.h"
#include "update/download/partial_image.h"
#include "update/download/range_resume.h"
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

// Hashes the first `length` bytes of the kept part from its start, so the digest that decides
// covers every byte of the image, the kept ones read back from disk.
Result<void, BridgeSystemError> hashKeptBytes(const std::filesystem::path& file,
                                              std::int64_t length, Sha256Hasher& hasher) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return makeUnexpected(systemError(errno, file));
  std::vector<char> buffer(std::size_t{1} << 20);
  while (length > 0) {
    const auto wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(length, static_cast<std::int64_t>(buffer.size())));
    const ssize_t got = ::read(fd.get(), buffer.data(), wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return makeUnexpected(systemError(errno, file));
    if (got == 0) return makeUnexpected(systemError(EIO, file));  // shorter than it was
    hasher.update(std::span<const char>(buffer.data(), static_cast<std::size_t>(got)));
    length -= got;
  }
  return {};
}

// How one transfer ended when it did not fail.
enum class TransferEnd { complete, startOver };

class ImageFile : public UpdateHTTPReceiver {
 public:
  ImageFile(PartialImage& partial, const BridgeUpdateManifest& manifest, UniqueFd fd,
            std::int64_t offset, std::unique_ptr<Sha256Hasher> hasher)
      : partial_(partial),
        manifest_(manifest),
        path_(partial.file()),
        size_(manifest.size),
        offset_(offset),
        fd_(std::move(fd)),
        hasher_(std::move(hasher)) {}

  std::optional<BridgeUpdateFailure> response(const UpdateHTTPResponse& response) override {
    const RangeAnswer answer =
        offset_ > 0 ? judgeRangeAnswer(offset_, size_, response.status, response.contentRange)
                    : RangeAnswer::other;
    if (!BridgeUpdateManifest::isTrusted(response.url)) {
      return BridgeUpdateError::simple(Kind::untrustedURL);
    }
    switch (answer) {
      case RangeAnswer::startOver:
        startOver_ = true;
        return BridgeUpdateError::network("start over");  // stops the transfer; see ended()
      case RangeAnswer::whole:
        // The kept bytes go: what follows is the image from its start.
        if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) {
          return systemError(errno, path_);
        }
        offset_ = 0;
        hasher_ = std::make_unique<Sha256Hasher>();
        break;
      case RangeAnswer::resume:
        break;
      case RangeAnswer::other:
        if (auto checked = BridgeUpdateChecker::check(response); !checked) return checked.error();
        break;
    }
    if (response.expectedLength > size_ - offset_) {
      return BridgeUpdateError::simple(Kind::sizeMismatch);
    }
    partial_.remember(manifest_, response.validator);
    buffer_.reserve(kBufferBytes);
    return std::nullopt;
  }

  std::optional<BridgeUpdateFailure> bytes(std::span<const char> piece) override {
    // The excess is refused before any of it is written or hashed.
    if (static_cast<std::int64_t>(piece.size()) > size_ - offset_ - received_) {
      return BridgeUpdateError::simple(Kind::sizeMismatch);
    }
    received_ += static_cast<std::int64_t>(piece.size());
    hasher_->update(piece);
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

  bool wantsStartOver() const { return startOver_; }
  // Whether bytes kept from an earlier try are part of the image now.
  bool resumed() const { return offset_ > 0; }

  // After a failed transfer: what arrived is written, so that the next try resumes after it.
  void keepWhatArrived() {
    if (fd_) (void)writeAll(fd_.get(), buffer_, path_);
    buffer_.clear();
    fd_.reset();
  }

  // Writes the rest and closes the file, then judges size and digest (checkImage) from what
  // was written: the file's size on disk, unknown when it is not what was received, then the
  // digest of every byte from the image's start.
  Result<void, BridgeUpdateFailure> finish(const BridgeUpdateManifest& manifest) {
    if (auto failed = writeAll(fd_.get(), buffer_, path_)) return makeUnexpected(*failed);
    struct stat status {};
    const std::int64_t onDisk = ::fstat(fd_.get(), &status) == 0 ? status.st_size : -1;
    if (::close(fd_.release()) != 0) return makeUnexpected(systemError(errno, path_));
    const std::int64_t received = offset_ + received_;
    if (auto checked = checkImage(onDisk == received ? onDisk : -1, hasher_->finish(), manifest);
        !checked) {
      return makeUnexpected(checked.error());
    }
    return {};
  }

 private:
  PartialImage& partial_;
  const BridgeUpdateManifest& manifest_;
  std::filesystem::path path_;
  std::int64_t size_;
  std::int64_t offset_;  // bytes kept before this transfer
  std::int64_t received_ = 0;
  UniqueFd fd_;
  std::vector<char> buffer_;
  std::unique_ptr<Sha256Hasher> hasher_;
  bool startOver_ = false;
};

// A failure after which the bytes kept are worth resuming: the transfer broke off, or the
// server could not answer just then.
bool keepsPartialImage(const BridgeUpdateFailure& failure) {
  const auto* error = std::get_if<BridgeUpdateError>(&failure);
  return error != nullptr && (error->kind == Kind::network || error->kind == Kind::httpStatus);
}

}  // namespace

Result<std::filesystem::path, BridgeUpdateFailure> ImageDownloader::download(
    const BridgeUpdateManifest& manifest, const std::filesystem::path& workDirectory,
    const std::stop_token& stop) const {
  auto destination = imageLocation(manifest, workDirectory);
  if (!destination) return makeUnexpected(destination.error());
  PartialImage partial(workDirectory.parent_path());
  // A second try starts from the first byte: after a server answered a range with other
  // bytes, or after an image made of kept and new bytes did not match its digest.
  for (int attempt = 0;; ++attempt) {
    const auto resumable = attempt == 0 ? partial.resumable(manifest) : PartialImage::Resumable{};
    auto hasher = std::make_unique<Sha256Hasher>();
    if (resumable.offset > 0) {
      if (auto hashed = hashKeptBytes(partial.file(), resumable.offset, *hasher); !hashed) {
        partial.forget();
        continue;
      }
    }
    auto fd = partial.open(manifest, resumable.validator, resumable.offset);
    if (!fd) {
      partial.forget();
      return makeUnexpected(BridgeUpdateError::installFailed(
          localized(MEVARO_TEXT("The update could not be saved."))));
    }
    ImageFile image(partial, manifest, std::move(*fd), resumable.offset, std::move(hasher));
    UpdateHTTPRequest request{manifest.url, std::nullopt};
    if (resumable.offset > 0) {
      request.rangeStart = resumable.offset;
      request.ifRange = resumable.validator;
    }
    auto sent = sendUpdateRequest(session, request, image, stop);
    if (!sent && image.wantsStartOver() && attempt == 0) {
      image.keepWhatArrived();
      partial.forget();
      continue;
    }
    if (!sent) {
      image.keepWhatArrived();
      if (!keepsPartialImage(sent.error())) partial.forget();
      return makeUnexpected(std::move(sent.error()));
    }
    auto finished = image.finish(manifest);
    if (!finished) {
      partial.forget();
      const auto* error = std::get_if<BridgeUpdateError>(&finished.error());
      if (error != nullptr && error->kind == Kind::checksumMismatch && image.resumed() &&
          attempt == 0) {
        continue;
      }
      return makeUnexpected(std::move(finished.error()));
    }
    // Only an image whose every byte matched the digest leaves the kept folder.
    if (::rename(partial.file().c_str(), destination->c_str()) != 0) {
      const int error = errno;
      partial.forget();
      return makeUnexpected(systemError(error, *destination));
    }
    partial.forget();
    return std::move(*destination);
  }
}

}  // namespace mevaro
