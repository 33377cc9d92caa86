/*
 * Implements InstallerUpdateBackend by handing each step to one helper: the checker fetches the
 * manifest, the stager stages, the exchange swaps bundles both ways, and startFinisher relaunches.
 * standard() builds the backend from the running application's bundle path, identifier and build.
 * stage() runs the leftover sweep before staging.
 */
#include "update/bridge_update_backend.h"

#include "update/bundle/application_bundle.h"
#include "update/finish/finisher_start.h"
#include "update/finish/leftover_sweep.h"
#include "update/https/update_test_feed.h"

namespace mevaro {

std::shared_ptr<InstallerUpdateBackend> InstallerUpdateBackend::standard() {
  const RunningApplication& running = runningApplication();
  // The checker and the downloader each get their own session, and each goes through withTestFeed.
  BridgeUpdateChecker checker{withTestFeed(BridgeUpdateChecker::makeSession())};
  UpdateStager stager;
  // Outside a bundle the installed application path is left empty.
  stager.installed.application = running.bundle.value_or(std::filesystem::path());
  stager.installed.bundleIdentifier = running.bundleIdentifier;
  stager.installed.build = running.build;
  stager.downloader.session = withTestFeed(BridgeUpdateChecker::makeSession());
  return std::make_shared<InstallerUpdateBackend>(std::move(checker), std::move(stager),
                                                  runningSystemVersion());
}

Result<BridgeUpdateManifest, BridgeUpdateError> InstallerUpdateBackend::fetchManifest(
    const std::stop_token& stop) {
  return checker_.fetchManifest(stop);
}

Result<StagedUpdate, BridgeUpdateFailure> InstallerUpdateBackend::stage(
    const BridgeUpdateManifest& manifest, const std::stop_token& stop) {
  // Sweeping here as well makes sure a staging never starts before the sweep has finished.
  sweepLeftovers();
  return stager_.stage(manifest, stop);
}

void InstallerUpdateBackend::sweepLeftovers() {
  // std::call_once runs the sweep at most once to completion, and any concurrent caller blocks
  // until it has finished.
  std::call_once(swept_, [this] { sweepUpdateLeftovers(stager_.installed.application); });
}

Result<void, BridgeUpdateError> InstallerUpdateBackend::replace(const StagedUpdate& staged) {
  return exchange_.exchange(staged);
}

Result<void, BridgeUpdateError> InstallerUpdateBackend::putBack(const StagedUpdate& staged) {
  return exchange_.exchangeBack(staged);
}

bool InstallerUpdateBackend::canReplace() const {
  return mevaro::canReplace(stager_.installed.application);
}

void InstallerUpdateBackend::discard(const StagedUpdate& staged) { mevaro::discard(staged); }

Result<std::filesystem::path, BridgeSystemError> InstallerUpdateBackend::keepImageForManualInstall(
    const StagedUpdate& staged) {
  return mevaro::keepImageForManualInstall(staged);
}

Result<void, BridgeSystemError> InstallerUpdateBackend::relaunch(const StagedUpdate& staged,
                                                                 std::int32_t pid) {
  // The finisher waits for process `pid` to end, and finisherLimit_ bounds how long this call
  // waits for it to start.
  return startFinisher(staged, stager_.installed.application, pid, finisherLimit_);
}

}  // namespace mevaro
