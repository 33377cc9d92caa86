// Swapping a staged bundle in and back, and handing its image over to the user.

#include "update/exchange/bundle_exchange.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "platform/paths.h"
#include "update/verify/bundle_verifier.h"

namespace mevaro {

namespace {

BridgeSystemError systemError(int error, const std::filesystem::path& path) {
  return BridgeSystemError{std::error_code(error, std::system_category()), path.string()};
}

// One step: each bundle takes the other's name. On failure nothing has moved.
Result<void, BridgeUpdateError> swapBundles(const std::filesystem::path& one,
                                            const std::filesystem::path& other) {
  if (::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0) {
    return makeUnexpected(
        BridgeUpdateError::installFailed(std::error_code(errno, std::system_category()).message()));
  }
  return {};
}

}  // namespace

Result<void, BridgeUpdateError> BundleExchange::exchange(const StagedUpdate& staged) const {
  if (auto verified = BundleVerifier{installed}.verify(staged.application, staged.manifest);
      !verified) {
    return verified;
  }
  return swapBundles(staged.application, installed.application);
}

Result<void, BridgeUpdateError> BundleExchange::exchangeBack(const StagedUpdate& staged) const {
  return swapBundles(staged.application, installed.application);
}

Result<std::filesystem::path, BridgeSystemError> keepImageForManualInstall(
    const StagedUpdate& staged) {
  const auto downloads = paths::downloadsDirectory();
  std::error_code error;
  std::filesystem::create_directories(downloads, error);
  if (error) return makeUnexpected(BridgeSystemError{error, downloads.string()});

  const std::string stem = "MevaroCLIBridge-" + std::to_string(staged.manifest.build);
  const std::string extension = staged.image.extension().string();
  for (int counter = 1;; ++counter) {
    std::string name = stem;
    if (counter > 1) {
      name += ' ';
      name += std::to_string(counter);
    }
    name += extension;
    const auto candidate = downloads / name;
    // RENAME_NOREPLACE makes the test for a free name and the move one step.
    if (::renameat2(AT_FDCWD, staged.image.c_str(), AT_FDCWD, candidate.c_str(),
                    RENAME_NOREPLACE) == 0) {
      return candidate;
    }
    if (errno == EEXIST) continue;
    if (errno != EXDEV) return makeUnexpected(systemError(errno, staged.image));
    // Another file system: copy, never over an existing file, then remove the original.
    std::filesystem::copy_file(staged.image, candidate, std::filesystem::copy_options::none, error);
    if (error == std::errc::file_exists) continue;
    if (error) return makeUnexpected(BridgeSystemError{error, candidate.string()});
    std::filesystem::remove(staged.image, error);
    return candidate;
  }
}

}  // namespace mevaro
