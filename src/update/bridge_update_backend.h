#pragma once

// What the update controller needs of the self-update's own work: the feed, staging, the
// replacement, the hand-over and the relaunch. InstallerUpdateBackend does it with one type
// per job (feed check, stager, exchange, finisher start); it is the one path the bridge and
// the update tests take. Controller tests put recording fakes in its place.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>

#include "platform/result.h"
#include "update/bridge_update_error.h"
#include "update/exchange/bundle_exchange.h"
#include "update/feed/bridge_update_checker.h"
#include "update/feed/bridge_update_manifest.h"
#include "update/feed/system_version.h"
#include "update/stage/image_staging.h"
#include "update/stage/update_stager.h"

namespace mevaro {

class BridgeUpdateBackend {
 public:
  virtual ~BridgeUpdateBackend() = default;

  // The running build number and system version every verdict is made for. Any thread.
  virtual std::int64_t currentBuild() const = 0;
  virtual SystemVersion systemVersion() const = 0;

  // These block; the controller calls them on a worker thread, one at a time. `stop` asks
  // a transfer to end early (it then fails with a network error).
  [[nodiscard]] virtual Result<BridgeUpdateManifest, BridgeUpdateError> fetchManifest(
      const std::stop_token& stop) = 0;
  [[nodiscard]] virtual Result<StagedUpdate, BridgeUpdateFailure> stage(
      const BridgeUpdateManifest& manifest, const std::stop_token& stop) = 0;
  // Removes what an update of an earlier run left behind (leftover_sweep.h). The controller
  // calls it once at start; a staging that starts meanwhile waits for it.
  virtual void sweepLeftovers() = 0;
  // Swaps the staged bundle into the installed place; the old one stays in the work
  // directory for relaunch().
  [[nodiscard]] virtual Result<void, BridgeUpdateError> replace(const StagedUpdate& staged) = 0;
  // After replace(): swaps the old bundle back into the installed place (the new one returns
  // to the work directory); installFailed with the system's text when it cannot.
  [[nodiscard]] virtual Result<void, BridgeUpdateError> putBack(const StagedUpdate& staged) = 0;
  // After replace(): starts what brings the new version up once process `pid` has ended and
  // swaps the old one back when the new one does not start (update_finisher.h), and waits
  // until it runs (it then holds the kept folder's lock). It then owns the work directory. On
  // failure the work directory is as it was, for putBack() and discard(): the system's error
  // of starting it with its executable's path, ESRCH when it did not take the lock in time.
  [[nodiscard]] virtual Result<void, BridgeSystemError> relaunch(const StagedUpdate& staged,
                                                                 std::int32_t pid) = 0;

  // Quick; called on the main thread.
  // Whether the running bundle can be replaced where it is (false outside a bundle).
  virtual bool canReplace() const = 0;
  // Removes the staged update's work directory; never fails.
  virtual void discard(const StagedUpdate& staged) = 0;
  // Moves the staged image to the user's download folder and answers its new path.
  [[nodiscard]] virtual Result<std::filesystem::path, BridgeSystemError> keepImageForManualInstall(
      const StagedUpdate& staged) = 0;
};

class InstallerUpdateBackend final : public BridgeUpdateBackend {
 public:
  // How long relaunch() waits for the finisher to run.
  static constexpr std::chrono::milliseconds finisherStartLimit{10'000};

  // The stager's installed bundle is the one replaced; `finisherLimit` bounds relaunch()'s
  // wait.
  InstallerUpdateBackend(BridgeUpdateChecker checker, UpdateStager stager, SystemVersion system,
                         std::chrono::milliseconds finisherLimit = finisherStartLimit)
      : checker_(std::move(checker)),
        stager_(std::move(stager)),
        exchange_{stager_.installed},
        system_(system),
        finisherLimit_(finisherLimit) {}

  // Over the running application (its bundle, identifier and build), the feed URL and two
  // sessions of the subsystem's settings, for the running system version.
  static std::shared_ptr<InstallerUpdateBackend> standard();

  std::int64_t currentBuild() const override { return stager_.installed.build; }
  SystemVersion systemVersion() const override { return system_; }
  Result<BridgeUpdateManifest, BridgeUpdateError> fetchManifest(
      const std::stop_token& stop) override;
  Result<StagedUpdate, BridgeUpdateFailure> stage(const BridgeUpdateManifest& manifest,
                                                  const std::stop_token& stop) override;
  void sweepLeftovers() override;
  Result<void, BridgeUpdateError> replace(const StagedUpdate& staged) override;
  Result<void, BridgeUpdateError> putBack(const StagedUpdate& staged) override;
  bool canReplace() const override;
  void discard(const StagedUpdate& staged) override;
  Result<std::filesystem::path, BridgeSystemError> keepImageForManualInstall(
      const StagedUpdate& staged) override;
  Result<void, BridgeSystemError> relaunch(const StagedUpdate& staged, std::int32_t pid) override;

 private:
  BridgeUpdateChecker checker_;
  UpdateStager stager_;
  BundleExchange exchange_;
  SystemVersion system_;
  std::chrono::milliseconds finisherLimit_;
  // The sweep runs once, and never beside a staging: it would take the staging's folder.
  std::once_flag swept_;
};

}  // namespace mevaro
