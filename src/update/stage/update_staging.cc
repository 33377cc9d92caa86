/*
 * Runs the staging sequence for BridgeUpdateInstaller, with the ImageTools passed by the caller
 * and the installer's own currentBuild, installedApplication and verify. It validates, refuses a
 * build that is not newer, chooses the base, sweeps, makes the work directory, then downloads,
 * copies out and verifies inside a lambda called at once, removing the work directory after any
 * failure there.
 */
#include "platform/paths.h"
#include "platform/tree_removal.h"
#include "update/bridge_update_installer.h"
#include "update/finish/leftover_sweep.h"

namespace mevaro {

Result<StagedUpdate, BridgeUpdateFailure> BridgeUpdateInstaller::stage(
    const BridgeUpdateManifest& manifest, const ImageDownload& download,
    const ImageTools& tools) const {
  if (auto valid = manifest.validate(); !valid) return makeUnexpected(valid.error());
  // A manifest build equal to currentBuild is refused as notNewer, like an older one.
  if (currentBuild >= manifest.build) {
    return makeUnexpected(BridgeUpdateError::simple(BridgeUpdateError::Kind::notNewer));
  }
  // Next to the installed bundle, the final swap is a rename within one file system.
  const auto base = canReplace(installedApplication) ? installedApplication.parent_path()
                                                     : paths::temporaryDirectory();
  // What an earlier staging cut short left here goes first.
  sweepLeftovers(base, tools.runner);
  auto workDirectory = makeWorkDirectory(base);
  if (!workDirectory) return makeUnexpected(workDirectory.error());

  // Called at once so that download, copy and verification failures all flow to the removal below.
  auto staged = [&]() -> Result<StagedUpdate, BridgeUpdateFailure> {
    auto image = download(manifest, *workDirectory);
    if (!image) return makeUnexpected(image.error());
    auto application = copyApplication(*image, *workDirectory, tools);
    if (!application) return makeUnexpected(application.error());
    if (auto verified = verify(*application, manifest); !verified) {
      return makeUnexpected(verified.error());
    }
    return StagedUpdate{manifest, *image, *application, *workDirectory};
  }();
  // Only a failed staging removes the directory; a successful one keeps it for the caller.
  if (!staged) removeTree(*workDirectory);
  return staged;
}

}  // namespace mevaro
