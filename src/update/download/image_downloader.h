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
  // (checkImage, image_file.h). The bytes are written as they arrive while they are hashed,
  // into the kept image of partial_image.h beside workDirectory (files 0600, no link
  // followed), which only moves to the returned path once the digest of every byte from its
  // start matched. A download that broke off (network) or met a status other than 200 keeps
  // what arrived, and the next one for the same URL, size and digest asks only for the rest
  // ("Range", with "If-Range" when the server named its version): the kept bytes are read
  // back and hashed first. A server that answers with the whole image (200) is written from
  // the start; one that answers with other bytes (206 with another range, 416), or a resumed
  // image that misses its digest, leads to one more request for the whole image. Failures:
  //   untrustedURL     the image would lie outside workDirectory, a hop of the request (or
  //                    the URL answered in the end) does not pass the trust rule;
  //   httpStatus       any status but 200 (or 206 to a range), also a redirect not followed;
  //   sizeMismatch     an announced length or the bytes received exceed manifest.size (the
  //                    transfer stops at once, before the excess is written), or fewer arrive;
  //   checksumMismatch the digest differs;
  //   installFailed    "The update could not be saved." when the kept image cannot be made;
  //   network          the transfer broke off, failed, timed out or was stopped through
  //                    `stop` (see update_http_client.h);
  //   BridgeSystemError a write, the final close or the move to the returned path failed.
  // Every failure but network and httpStatus removes the kept image.
  [[nodiscard]] Result<std::filesystem::path, BridgeUpdateFailure> download(
      const BridgeUpdateManifest& manifest, const std::filesystem::path& workDirectory,
      const std::stop_token& stop = {}) const;
};

}  // namespace mevaro
