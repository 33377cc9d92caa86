#pragma once

// UpdateStager readies a release beside the installed bundle: a private work directory, the
// image downloaded into it, the bundle copied out of the image and verified. What it stages
// is a StagedUpdate (image_staging.h), which the exchange swaps in or the user is handed.
// An immutable value; stage() blocks its calling thread, so it runs off the main thread.

#include <stop_token>

#include "platform/result.h"
#include "update/bridge_update_error.h"
#include "update/bundle/installed_bundle.h"
#include "update/download/image_downloader.h"
#include "update/feed/bridge_update_manifest.h"
#include "update/stage/image_staging.h"

namespace mevaro {

struct UpdateStager {
  InstalledBundle installed;
  ImageDownloader downloader;
  ImageTools tools;

  // stage() with downloader's download, stopped through `stop`.
  [[nodiscard]] Result<StagedUpdate, BridgeUpdateFailure> stage(
      const BridgeUpdateManifest& manifest, const std::stop_token& stop = {}) const;

  // Validates the manifest (its error), refuses a build that is not newer than
  // installed.build (notNewer), sweeps what an earlier staging cut short there, makes a
  // private work directory next to the installed bundle when canReplace() accepts it (so
  // the exchange is a rename within one file system), else in the temporary directory (a
  // BridgeSystemError when it cannot be made), fetches the image into it with `download`,
  // copies the application out (copyApplication with `tools`) and verifies the copy
  // (BundleVerifier). After any failure of those steps the work directory is gone. Tests
  // give a download of their own here; everything else is the shipped path.
  [[nodiscard]] Result<StagedUpdate, BridgeUpdateFailure> stage(
      const BridgeUpdateManifest& manifest, const ImageDownload& download) const;
};

}  // namespace mevaro
