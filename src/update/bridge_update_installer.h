#pragma once

// BridgeUpdateInstaller carries out an update on disk: it downloads the image into a work
// directory and checks its size and digest, verifies a copied bundle, stages the image and
// installs the verified copy. It is an immutable value made once by the update controller;
// no state is shared between calls, and every operation blocks its calling thread, so it runs
// off the main thread.

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "update/bridge_update_error.h"
#include "update/bridge_update_manifest.h"
#include "update/bridge_update_session.h"

namespace mevaro {

struct BridgeUpdateInstaller {
  BridgeUpdateSession session;                 // its own, not the checker's
  std::filesystem::path installedApplication;  // the running bundle
  std::string bundleIdentifier;                // of the running bundle; "" when absent
  std::int64_t currentBuild = 0;               // the running build number

  // The code-signing team of every release.
  static constexpr std::string_view teamIdentifier = "Q4ZT7RW2NX";
  // The image of a release is a squashfs image.
  static constexpr std::string_view imageExtension = ".squashfs";

  // "MevaroCLIBridge-" + build + imageExtension, for build 57 "MevaroCLIBridge-57.squashfs".
  static std::string imageFileName(std::int64_t build);

  // --- Download and integrity (bridge_update_download.cc) ---

  // Downloads manifest.url into imageLocation(manifest, workDirectory) and returns that path
  // once the file has exactly manifest.size bytes and manifest.sha256 as its digest. The
  // file is created with mode 0600 (replacing a regular file of that name; a link there is
  // refused) and filled as the bytes arrive while they are hashed, so the image is never
  // held in memory nor read back. Failures:
  //   untrustedURL     the image would lie outside workDirectory, a hop of the request (or
  //                    the URL answered in the end) does not pass the trust rule;
  //   httpStatus       any status but 200, also a redirect that was not followed;
  //   sizeMismatch     an announced length or the bytes received exceed manifest.size (the
  //                    transfer stops at once, before the excess is written), or fewer arrive;
  //   checksumMismatch the digest differs (manifest.sha256 is compared lower-cased);
  //   installFailed    "The update could not be saved." when the file cannot be created;
  //   network          the transfer failed, timed out or was stopped through `stop`, with the
  //                    transport's own text;
  //   BridgeSystemError a write or the final close failed.
  // A failed download leaves its partial file; the caller removes the work directory.
  [[nodiscard]] Result<std::filesystem::path, BridgeUpdateFailure> download(
      const BridgeUpdateManifest& manifest, const std::filesystem::path& workDirectory,
      const std::stop_token& stop = {}) const;

  // The image's path inside `directory`; untrustedURL when that path, made lexically normal,
  // would not lie directly in `directory`.
  [[nodiscard]] static Result<std::filesystem::path, BridgeUpdateError> imageLocation(
      const BridgeUpdateManifest& manifest, const std::filesystem::path& directory);

  // sizeMismatch when the file's size (-1 when it cannot be read) is not manifest.size;
  // then sha256()'s failure; then checksumMismatch when the digests differ.
  [[nodiscard]] static Result<void, BridgeUpdateFailure> checkIntegrity(
      const std::filesystem::path& file, const BridgeUpdateManifest& manifest);

  // The SHA-256 of the file as 64 lower-case hexadecimal digits, read 1 MiB at a time.
  [[nodiscard]] static Result<std::string, BridgeSystemError> sha256(
      const std::filesystem::path& file);
};

}  // namespace mevaro
