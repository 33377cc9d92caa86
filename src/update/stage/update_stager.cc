/*
 * Stages a release for UpdateStager. The stop_token overload wraps downloader.download into an
 * ImageDownload and hands it to the second overload, which checks the manifest, picks the base
 * directory, sweeps leftovers, makes the work directory and then downloads, copies the application
 * out and verifies it. Those last three steps run in a lambda that is called at once, so a failure
 * at any of them reaches a single removal of the work directory.
 */
#include "update/stage/update_stager.h"

#include "platform/paths.h"
#include "platform/tree_removal.h"
#include "update/finish/leftover_sweep.h"
#include "update/verify/bundle_verifier.h"

namespace mevaro {

Result<StagedUpdate, BridgeUpdateFailure> UpdateStager::stage(const BridgeUpdateManifest& manifest,
                                                              const std::stop_token& stop) const {
  // The lambda keeps its own copy of the stop token, so it stays valid for as long as the download
  // runs.
  return stage(manifest, [this, stop](const BridgeUpdateManifest& release,
                                      const std::filesystem::path& directory) {
    return downloader.download(release, directory, stop);
  });
}

Result<StagedUpdate, BridgeUpdateFailure> UpdateStager::stage(const BridgeUpdateManifest& manifest,
                                                              const ImageDownload& download) const {
  if (auto valid = manifest.validate(); !valid) return makeUnexpected(valid.error());
  // An equal build is refused too: installed 42 and manifest 42 gives notNewer.
  if (installed.build >= manifest.build) {
    return makeUnexpected(BridgeUpdateError::simple(BridgeUpdateError::Kind::notNewer));
  }
  // Next to the installed bundle, the final swap is a rename within one file system.
  const auto base = canReplace(installed.application) ? installed.application.parent_path()
                                                      : paths::temporaryDirectory();
  // What an earlier staging cut short left here goes first.
  sweepLeftovers(base, tools.runner);
  auto workDirectory = makeWorkDirectory(base);
  if (!workDirectory) return makeUnexpected(workDirectory.error());

  // Each early return inside the lambda lands in staged, so every failure after the work directory
  // exists passes the removal below.
  auto staged = [&]() -> Result<StagedUpdate, BridgeUpdateFailure> {
    auto image = download(manifest, *workDirectory);
    if (!image) return makeUnexpected(image.error());
    auto application = copyApplication(*image, *workDirectory, tools);
    if (!application) return makeUnexpected(application.error());
    if (auto verified = BundleVerifier{installed}.verify(*application, manifest); !verified) {
      return makeUnexpected(verified.error());
    }
    return StagedUpdate{manifest, *image, *application, *workDirectory};
  }();
  // On success the directory stays; it holds the staged image and application until discard
  // removes it.
  if (!staged) removeTree(*workDirectory);
  return staged;
}

}  // namespace mevaro
