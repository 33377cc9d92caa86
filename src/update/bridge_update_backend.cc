#include "update/bridge_update_backend.h"

#include "update/application_bundle.h"

namespace mevaro {

std::shared_ptr<InstallerUpdateBackend> InstallerUpdateBackend::standard() {
  const RunningApplication& running = runningApplication();
  BridgeUpdateChecker checker{BridgeUpdateChecker::makeSession()};
  BridgeUpdateInstaller installer;
  installer.session = BridgeUpdateChecker::makeSession();
  installer.installedApplication = running.bundle.value_or(std::filesystem::path());
  installer.bundleIdentifier = running.bundleIdentifier;
  installer.currentBuild = running.build;
  return std::make_shared<InstallerUpdateBackend>(std::move(checker), std::move(installer),
                                                  runningSystemVersion());
}

Result<BridgeUpdateManifest, BridgeUpdateError> InstallerUpdateBackend::fetchManifest(
    const std::stop_token& stop) {
  return checker_.fetchManifest(stop);
}

Result<StagedUpdate, BridgeUpdateFailure> InstallerUpdateBackend::stage(
    const BridgeUpdateManifest& manifest, const std::stop_token& stop) {
  return installer_.stage(manifest, stop);
}

Result<void, BridgeUpdateError> InstallerUpdateBackend::replace(const StagedUpdate& staged) {
  return installer_.replace(staged);
}

bool InstallerUpdateBackend::canReplace() const {
  return mevaro::canReplace(installer_.installedApplication);
}

void InstallerUpdateBackend::discard(const StagedUpdate& staged) { mevaro::discard(staged); }

Result<std::filesystem::path, BridgeSystemError> InstallerUpdateBackend::keepImageForManualInstall(
    const StagedUpdate& staged) {
  return BridgeUpdateInstaller::keepImageForManualInstall(staged);
}

Result<void, BridgeSystemError> InstallerUpdateBackend::relaunch(std::int32_t pid) {
  return BridgeUpdateInstaller::relaunch(installer_.installedApplication, pid);
}

}  // namespace mevaro
