#pragma once

// BundleExchange puts a staged bundle in the installed one's place and, when the new version
// does not start, back again; or, when the bundle cannot be replaced where it is, hands the
// image over to the user. Each step blocks briefly on the file system; any thread.

#include <filesystem>

#include "platform/result.h"
#include "update/bridge_update_error.h"
#include "update/bundle/installed_bundle.h"
#include "update/stage/image_staging.h"

namespace mevaro {

struct BundleExchange {
  InstalledBundle installed;

  // Verifies the staged copy once more (BundleVerifier), then swaps it with
  // installed.application in one step (renameat2 with RENAME_EXCHANGE): the old bundle is
  // then at staged.application, where it can be swapped back. A failed verification is its
  // error and a failed swap installFailed with the system's text; either way the installed
  // bundle is exactly as it was.
  [[nodiscard]] Result<void, BridgeUpdateError> exchange(const StagedUpdate& staged) const;

  // Undoes exchange(): the old bundle at staged.application takes the installed place again
  // and the new one goes back there, in one step. installFailed with the system's text.
  [[nodiscard]] Result<void, BridgeUpdateError> exchangeBack(const StagedUpdate& staged) const;
};

// Moves the staged image into the user's download folder (made when missing) as
// "MevaroCLIBridge-<build><extension>", or with " 2", " 3", … before the extension when that
// name is taken, and returns its new path. The system's error when the folder cannot be made
// or the move fails.
[[nodiscard]] Result<std::filesystem::path, BridgeSystemError> keepImageForManualInstall(
    const StagedUpdate& staged);

}  // namespace mevaro
