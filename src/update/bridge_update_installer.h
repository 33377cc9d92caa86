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
#include "update/image_staging.h"
#include "update/update_signing_key.h"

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
  // bytes are written as they arrive while they are hashed, into the kept image of
  // partial_image.h beside workDirectory (files 0600, no link followed), which only moves to
  // the returned path once the digest of every byte from its start matched. A download that
  // broke off (network) or met a status other than 200 keeps what arrived, and the next one
  // for the same URL, size and digest asks only for the rest ("Range", with "If-Range" when
  // the server named its version): the kept bytes are read back and hashed first. A server
  // that answers with the whole image (200) is written from the start; one that answers with
  // other bytes (206 with another range, 416), or a resumed image that misses its digest,
  // leads to one more request for the whole image. Failures:
  //   untrustedURL     the image would lie outside workDirectory, a hop of the request (or
  //                    the URL answered in the end) does not pass the trust rule;
  //   httpStatus       any status but 200 (or 206 to a range), also a redirect not followed;
  //   sizeMismatch     an announced length or the bytes received exceed manifest.size (the
  //                    transfer stops at once, before the excess is written), or fewer arrive;
  //   checksumMismatch the digest differs (manifest.sha256 is compared lower-cased);
  //   installFailed    "The update could not be saved." when the kept image cannot be made;
  //   network          the transfer broke off, failed, timed out or was stopped through
  //                    `stop` (see update_http_client.h);
  //   BridgeSystemError a write, the final close or the move to the returned path failed.
  // Every failure but network and httpStatus removes the kept image.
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

  // --- Verification, staging and installation (bridge_update_verification.cc,
  //     bridge_update_staging.cc, bridge_update_installation.cc) ---

  // The raw Ed25519 public key updates must be signed with; nothing in a build without one.
  std::optional<std::string> signingKey = pinnedUpdatePublicKey();

  // Checks a copied bundle, the first failure deciding:
  //   installFailed    this build has no signing key;
  //   signatureInvalid the signed file list is missing, its signature does not verify with
  //                    signingKey, it names another identifier than bundleIdentifier or
  //                    another team than teamIdentifier, a signed link leaves the bundle, or
  //                    the bundle holds an entry more or less than the list or one that
  //                    differs from it (type, mode, content, link text);
  //   wrongBundle      Contents/Info.plist unreadable, or its CFBundleIdentifier is not
  //                    bundleIdentifier;
  //   buildMismatch    its CFBundleVersion is missing, no integer, or not manifest.build;
  //   notNewer         currentBuild is not lower than that build.
  // There is no notarization service here: a bundle whose signature holds counts as assessed.
  [[nodiscard]] Result<void, BridgeUpdateError> verify(const std::filesystem::path& application,
                                                       const BridgeUpdateManifest& manifest) const;

  // Validates the manifest (its error), refuses a build that is not newer (notNewer), makes
  // a private work directory next to the installed bundle when canReplace() accepts it (so
  // the replacement is a rename within one file system), else in the temporary directory
  // (a BridgeSystemError when it cannot be made), downloads the image into it, copies the
  // application out (copyApplication) and verifies the copy. After any failure of those
  // steps the work directory is gone.
  [[nodiscard]] Result<StagedUpdate, BridgeUpdateFailure> stage(
      const BridgeUpdateManifest& manifest, const std::stop_token& stop = {}) const {
    return stage(
        manifest,
        [this, stop](const BridgeUpdateManifest& release, const std::filesystem::path& directory) {
          return download(release, directory, stop);
        },
        ImageTools{});
  }
  // stage() with the download and the image tools given: the seam tests use.
  [[nodiscard]] Result<StagedUpdate, BridgeUpdateFailure> stage(
      const BridgeUpdateManifest& manifest, const ImageDownload& download,
      const ImageTools& tools) const;

  // The replacement step: verify() the staged copy once more, then swap it with
  // installedApplication in one step (renameat2 with RENAME_EXCHANGE) and remove the old
  // bundle, which the swap put in the work directory. A failed verification is its error and
  // a failed swap installFailed with the system's text; either way the installed bundle is
  // exactly as it was.
  [[nodiscard]] Result<void, BridgeUpdateError> replace(const StagedUpdate& staged) const;

  // replace() without the removal: the old bundle is left at staged.application, where the
  // swap put it, so that it can be swapped back.
  [[nodiscard]] Result<void, BridgeUpdateError> exchange(const StagedUpdate& staged) const;
  // Undoes exchange(): the old bundle at staged.application takes the installed place again
  // and the new one goes back there, in one step. installFailed with the system's text.
  [[nodiscard]] Result<void, BridgeUpdateError> exchangeBack(const StagedUpdate& staged) const;

  // Moves the staged image into the user's download folder (made when missing) as
  // "MevaroCLIBridge-<build><extension>", or with " 2", " 3", … before the extension when
  // that name is taken, and returns its new path. The system's error when the folder cannot
  // be made or the move fails.
  [[nodiscard]] static Result<std::filesystem::path, BridgeSystemError> keepImageForManualInstall(
      const StagedUpdate& staged);

  // Starts, detached in a session of its own, /bin/sh with the relaunch script, which waits
  // until process `pid` has ended and then starts the bundle's executable in a new session.
  // The pid and path are the script's arguments, never part of its text. Returns once the
  // script runs; the system's error when it cannot be started.
  [[nodiscard]] static Result<void, BridgeSystemError> relaunch(
      const std::filesystem::path& application, std::int32_t pid);

  // Opens an image handed over to the user with the desktop's handler for it (xdg-open,
  // or `opener` in tests), detached like the relaunch script.
  [[nodiscard]] static Result<void, BridgeSystemError> openImage(
      const std::filesystem::path& image,
      const std::filesystem::path& opener = "/usr/bin/xdg-open");
};

}  // namespace mevaro
