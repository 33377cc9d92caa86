#pragma once

// ImageDownloader fetches a release's image into a work directory over the update's HTTPS
// session. It is an immutable value; every download is a fresh request and blocks its
// calling thread, so it runs off the main thread.

#include <filesystem>
#include <stop_token>

#include "platform/result.h"
#include "update/bridge_update_error.h"
#include "update/feed/bridge_update_manifest.h"
#include "update/https/bridge_update_session.h"

namespace mevaro {

struct ImageDownloader {
  BridgeUpdateSession session;  // its own, not the feed check's

  // Downloads manifest.url into imageLocation(manifest, workDirectory) and returns that path
  // once the file has exactly manifest.size bytes and manifest.sha256 as its digest
  // (checkImage, image_file.h). The file is created with mode 0600 (replacing a regular file
  // of that name; a link there is refused) and filled as the bytes arrive while they are
  // hashed, so the image is never held in memory nor read back. Failures:
  //   untrustedURL     the image would lie outside workDirectory, a hop of the request (or
  //                    the URL answered in the end) does not pass the trust rule;
  //   httpStatus       any status but 200, also a redirect that was not followed;
  //   sizeMismatch     an announced length or the bytes received exceed manifest.size (the
  //                    transfer stops at once, before the excess is written), or fewer arrive;
  //   checksumMismatch the digest differs;
  //   installFailed    "The update could not be saved." when the file cannot be created;
  //   network          the transfer failed, timed out or was stopped through `stop`, with the
  //                    transport's own text;
  //   BridgeSystemError a write or the final close failed.
  // A failed download leaves its partial file; the caller removes the work directory.
  [[nodiscard]] Result<std::filesystem::path, BridgeUpdateFailure> download(
      const BridgeUpdateManifest& manifest, const std::filesystem::path& workDirectory,
      const std::stop_token& stop = {}) const;
};

}  // namespace mevaro
