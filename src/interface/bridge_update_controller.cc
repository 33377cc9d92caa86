#include "interface/bridge_update_controller.h"

#include <unistd.h>

#include <utility>

#include "interface/bridge_dialogs.h"
#include "interface/status_icon.h"
#include "interface/time_text.h"
#include "interface/update_dialogs.h"
#include "update/bundle/application_bundle.h"
#include "update/finish/update_finisher.h"
#include "update/https/update_host.h"

namespace mevaro {

namespace {

std::optional<BridgeUpdateManifest> storedManifest(const UserDefaults::Snapshot& defaults,
                                                   std::string_view key) {
  const auto data = defaults.data(key);
  if (!data) return std::nullopt;
  auto manifest = BridgeUpdateManifest::decodeJSON(*data);
  if (!manifest || !manifest->validate()) return std::nullopt;
  return std::move(*manifest);
}

}  // namespace

std::shared_ptr<BridgeUpdateController> BridgeUpdateController::create(
    MainThreadExecutor& executor, UserDefaults defaults,
    std::shared_ptr<BridgeUpdateBackend> backend, Options options) {
  return std::shared_ptr<BridgeUpdateController>(new BridgeUpdateController(
      executor, std::move(defaults), std::move(backend), std::move(options)));
}

BridgeUpdateController::BridgeUpdateController(MainThreadExecutor& executor, UserDefaults defaults,
                                               std::shared_ptr<BridgeUpdateBackend> backend,
                                               Options options)
    : executor_(executor),
      defaults_(std::move(defaults)),
      backend_(std::move(backend)),
      options_(std::move(options)) {
  if (options_.updateHost.empty()) options_.updateHost = std::string(updateHost());
  if (options_.formattingLocale.empty()) options_.formattingLocale = systemFormattingLocale();
  if (options_.processIdentifier == 0) options_.processIdentifier = ::getpid();
  // One read of the file for the settings a start needs.
  const UserDefaults::Snapshot stored = defaults_.snapshot();
  automaticChecksEnabled_ = stored.boolean(automaticChecksKey).value_or(false);
  lastCheck_ = stored.date(lastCheckKey);
  foundUpdate_ = storedManifest(stored, foundUpdateKey);
  refusedBuild_ = stored.integer(refusedBuildKey);
  if (auto rolledBack = takeRolledBackUpdate(defaults_)) {
    BridgeUpdateManifest refused;
    refused.version = rolledBack->version;
    refused.build = rolledBack->build;
    phase_ = BridgeUpdatePhase::with(BridgeUpdatePhase::Kind::rolledBack, std::move(refused));
    refusedBuild_ = rolledBack->build;
    (void)defaults_.set(refusedBuildKey, *refusedBuild_);
    tellRollBack_ = true;
  }
}

BridgeUpdateController::~BridgeUpdateController() {
  if (auto model = model_.lock(); model && modelObserver_) model->removeObserver(*modelObserver_);
  stop_.request_stop();
  workers_.join();
}

template <typename Work, typename Done>
void BridgeUpdateController::offMainThread(Work work, Done done) {
  workers_.run([&executor = executor_, weak = weak_from_this(), stop = stop_.get_token(),
                work = std::move(work), done = std::move(done)]() mutable {
    auto result = work(stop);
    executor.post([weak, done = std::move(done), result = std::move(result)]() mutable {
      if (auto self = weak.lock()) done(*self, std::move(result));
    });
  });
}

void BridgeUpdateController::start(const std::shared_ptr<BridgeModel>& model) {
  if (started_) return;
  started_ = true;
  model_ = model;
  if (!options_.selfUpdate) return;
  // An update of an earlier run that was cut short may have left folders and a mount behind;
  // the sweep may wait on fusermount3, so it runs on a worker.
  offMainThread(
      [backend = backend_](const std::stop_token&) {
        backend->sweepLeftovers();
        return true;
      },
      [](BridgeUpdateController&, bool) {});
  publishSummary();
  const auto weak = weak_from_this();
  if (options_.alerts && !defaults_.boolean(welcomeShownKey).value_or(false)) {
    (void)defaults_.set(welcomeShownKey, true);
    executor_.post([weak] {
      if (auto self = weak.lock()) self->showWelcome();
    });
  }
  if (std::exchange(tellRollBack_, false)) {
    const std::string refused = phase_.manifest->version;
    if (options_.announce) options_.announce(rolledBackText(refused, BridgeModel::version()));
    executor_.post([weak, refused] {
      if (auto self = weak.lock()) {
        self->alertWithDownloadPage(rolledBackAlert(refused, BridgeModel::version()));
      }
    });
  }
  checkIfDue();
  armTick();
}

void BridgeUpdateController::armTick() {
  executor_.postAfter(options_.tickInterval, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->checkIfDue();
      self->armTick();
    }
  });
}

void BridgeUpdateController::checkIfDue() {
  if (phase_.isBusy() || !automaticChecksEnabled_) return;
  if (BridgeUpdateSchedule::isCheckDue(lastCheck_, options_.now())) check(false);
}

void BridgeUpdateController::setAutomaticChecks(bool enabled) {
  automaticChecksEnabled_ = enabled;
  (void)defaults_.set(automaticChecksKey, enabled);
  publishSummary();
  announceChange();
  if (enabled) checkIfDue();
}

void BridgeUpdateController::check(bool userInitiated) {
  if (phase_.isBusy() || !options_.selfUpdate) return;
  setPhase(BridgeUpdatePhase::of(BridgeUpdatePhase::Kind::checking));
  offMainThread(
      [backend = backend_](const std::stop_token& stop) { return backend->fetchManifest(stop); },
      [userInitiated](BridgeUpdateController& self, auto result) {
        self.checkFinished(std::move(result), userInitiated);
      });
}

void BridgeUpdateController::checkFinished(Result<BridgeUpdateManifest, BridgeUpdateError> result,
                                           bool userInitiated) {
  using Kind = BridgeUpdateAvailability::Kind;
  if (!result) {
    // lastCheck stays, so a due automatic check is tried again at the next tick.
    const std::string message = result.error().errorDescription();
    setPhase(result.error().isFeedOutOfDate() ? BridgeUpdatePhase::feedOutOfDate(message)
                                              : BridgeUpdatePhase::failed(message));
    if (userInitiated) alertWithDownloadPage(checkFailureAlert(message));
    return;
  }
  lastCheck_ = options_.now();
  (void)defaults_.setDate(lastCheckKey, *lastCheck_);
  auto verdict = result->availability(backend_->currentBuild(), backend_->systemVersion());
  // A build that was put back after it failed to start is offered again only on request.
  if (!userInitiated && verdict.kind == Kind::available && refusedBuild_ == result->build) {
    verdict = BridgeUpdateAvailability::upToDate();
  }
  setFoundUpdate(verdict.manifest);
  publishSummary();
  switch (verdict.kind) {
    case Kind::available:
      setPhase(BridgeUpdatePhase::with(BridgeUpdatePhase::Kind::available, *verdict.manifest));
      if (userInitiated) {
        offerInstall(*verdict.manifest);
      } else if (options_.announce && announcedBuild_ != verdict.manifest->build) {
        announcedBuild_ = verdict.manifest->build;
        options_.announce(updateAvailableLine(verdict.manifest->version, downloadPageURL()));
      }
      break;
    case Kind::requiresNewerSystem:
      setPhase(
          BridgeUpdatePhase::with(BridgeUpdatePhase::Kind::requiresNewerSystem, *verdict.manifest));
      if (userInitiated) alert(requiresNewerSystemAlert(*verdict.manifest));
      break;
    case Kind::upToDate:
      setPhase(BridgeUpdatePhase::of(BridgeUpdatePhase::Kind::upToDate));
      if (userInitiated) alert(upToDateAlert(BridgeModel::version()));
      break;
  }
}

void BridgeUpdateController::offerInstall(const BridgeUpdateManifest& manifest) {
  const auto chosen = alert(offerAlert(manifest, BridgeModel::version(), options_.updateHost));
  if (chosen == 0) {
    executor_.post([weak = weak_from_this(), manifest] {
      if (auto self = weak.lock()) self->install(manifest);
    });
  } else if (chosen == 2 && manifest.releaseNotesURL && options_.workspace) {
    options_.workspace->openURL(manifest.releaseNotesURL->text);
  }
}

void BridgeUpdateController::install(const BridgeUpdateManifest& manifest) {
  if (phase_.isBusy() || !options_.selfUpdate) return;
  setPhase(BridgeUpdatePhase::with(BridgeUpdatePhase::Kind::downloading, manifest));
  offMainThread(
      [backend = backend_, manifest](const std::stop_token& stop) {
        return backend->stage(manifest, stop);
      },
      [](BridgeUpdateController& self, auto result) { self.stageFinished(std::move(result)); });
}

void BridgeUpdateController::stageFinished(Result<StagedUpdate, BridgeUpdateFailure> result) {
  if (!result) {
    fail(failureDescription(result.error()));
    return;
  }
  if (!backend_->canReplace()) {
    handOver(*result);
    return;
  }
  setPhase(BridgeUpdatePhase::with(BridgeUpdatePhase::Kind::waitingForRequests, result->manifest));
  setServerPaused(true);
  waitForRequests(*result);
}

void BridgeUpdateController::waitForRequests(const StagedUpdate& staged) {
  if (phase_.kind != BridgeUpdatePhase::Kind::waitingForRequests) return;
  if (!requestsInFlight()) {
    replaceStaged(staged);
    return;
  }
  // No upper limit: a running analysis is never cut short by an update.
  executor_.postAfter(options_.requestPollInterval, [weak = weak_from_this(), staged] {
    if (auto self = weak.lock()) self->waitForRequests(staged);
  });
  // An analysis that ends changes the model; its request leaves the server a moment later.
  // Looking again then, besides the poll, keeps the bridge from standing still for most of a
  // poll interval after the last answer.
  const auto model = model_.lock();
  if (!model || modelObserver_) return;
  modelObserver_ = model->addObserver([weak = weak_from_this(), staged] {
    auto self = weak.lock();
    if (!self) return;
    for (int i = 1; i <= BridgeUpdateSchedule::requestLookAgainCount; ++i) {
      self->executor_.postAfter(BridgeUpdateSchedule::requestLookAgainInterval * i, [weak, staged] {
        auto again = weak.lock();
        if (again && !again->requestsInFlight()) {
          again->waitForRequests(staged);
        }
      });
    }
  });
}

bool BridgeUpdateController::requestsInFlight() const {
  const auto model = model_.lock();
  const auto server = model ? model->server() : nullptr;
  return server && server->requestsInFlight() > 0;
}

void BridgeUpdateController::replaceStaged(const StagedUpdate& staged) {
  if (modelObserver_) {
    if (auto model = model_.lock()) model->removeObserver(*modelObserver_);
    modelObserver_.reset();
  }
  setPhase(BridgeUpdatePhase::with(BridgeUpdatePhase::Kind::installing, staged.manifest));
  offMainThread(
      [backend = backend_, staged](const std::stop_token&) { return backend->replace(staged); },
      [staged](BridgeUpdateController& self, auto result) {
        self.replaceFinished(staged, std::move(result));
      });
}

void BridgeUpdateController::replaceFinished(const StagedUpdate& staged,
                                             Result<void, BridgeUpdateError> result) {
  if (!result) {
    backend_->discard(staged);
    setServerPaused(false);
    fail(result.error().errorDescription());
    return;
  }
  // The relaunch waits until its finisher runs, which can take a moment on a busy machine.
  offMainThread([backend = backend_, staged, pid = options_.processIdentifier](
                    const std::stop_token&) { return backend->relaunch(staged, pid); },
                [staged](BridgeUpdateController& self, auto started) {
                  self.relaunchFinished(staged, std::move(started));
                });
}

void BridgeUpdateController::relaunchFinished(const StagedUpdate& staged,
                                              Result<void, BridgeSystemError> result) {
  if (result) {
    // From here the finisher owns the work directory, which holds the old bundle until the
    // new version has started.
    if (auto model = model_.lock()) model->shutDown();
    if (options_.terminate) options_.terminate();
    return;
  }
  // Nobody would start the new version and watch it come up, so the old bundle goes back:
  // what runs and what is installed stay as they were.
  const bool putBack = backend_->putBack(staged).has_value();
  backend_->discard(staged);
  setServerPaused(false);
  const std::string reason = result.error().description();
  if (putBack) {
    fail(restartFailureText(staged.manifest.version, reason));
    return;
  }
  // The old code keeps running with the new bundle on disk.
  setPhase(
      BridgeUpdatePhase::with(BridgeUpdatePhase::Kind::installedPendingRestart, staged.manifest));
  alert(pendingRestartAlert(staged.manifest.version, reason));
}

void BridgeUpdateController::handOver(const StagedUpdate& staged) {
  auto moved = backend_->keepImageForManualInstall(staged);
  backend_->discard(staged);
  if (!moved) {
    fail(moved.error().description());
    return;
  }
  setPhase(BridgeUpdatePhase::with(BridgeUpdatePhase::Kind::available, staged.manifest));
  if (options_.workspace) options_.workspace->openFile(*moved);
  const auto& bundle = runningApplication().bundle;
  alert(handOverAlert(*moved, bundle ? std::optional(bundle->parent_path()) : std::nullopt));
}

void BridgeUpdateController::setServerPaused(bool paused) {
  std::shared_ptr<BridgeModel::Server> server;
  if (paused) {
    if (auto model = model_.lock()) server = model->server();
    pausedServer_ = server;
  } else {
    server = pausedServer_.lock();
    pausedServer_.reset();
  }
  if (server) server->setPaused(paused);
}

void BridgeUpdateController::fail(const std::string& message) {
  setPhase(BridgeUpdatePhase::failed(message));
  alertWithDownloadPage(installFailureAlert(message, options_.updateHost));
}

void BridgeUpdateController::showUpdateProblem() {
  if (phase_.kind == BridgeUpdatePhase::Kind::feedOutOfDate) {
    alertWithDownloadPage(checkFailureAlert(phase_.message));
    return;
  }
  if (phase_.kind != BridgeUpdatePhase::Kind::failed) return;
  alertWithDownloadPage(installFailureAlert(phase_.message, options_.updateHost));
}

void BridgeUpdateController::openDownloadPage() {
  if (options_.workspace) options_.workspace->openURL(downloadPageURL());
}

std::optional<std::size_t> BridgeUpdateController::alert(const Alert& alert) {
  if (!options_.alerts) return std::nullopt;
  if (options_.application) options_.application->activate();
  return options_.alerts->run(alert);
}

void BridgeUpdateController::alertWithDownloadPage(const Alert& alert) {
  if (this->alert(alert) == 1) openDownloadPage();
}

void BridgeUpdateController::showWelcome() {
  std::shared_ptr<const ToolkitImage> glyph;
  if (options_.images) {
    glyph = options_.images->makeImage(
        BridgeStatusIcon::imageDescription(BridgeStatusIcon::State::ready));
  }
  if (alert(welcomeAlert(options_.updateHost, std::move(glyph))) == 0) setAutomaticChecks(true);
}

void BridgeUpdateController::showAbout() {
  if (!options_.application) return;
  std::optional<std::uint16_t> port;
  if (auto model = model_.lock();
      model && model->serverState().kind == BridgeModel::ServerState::Kind::listening) {
    port = model->serverState().port;
  }
  options_.application->activate();
  options_.application->showAbout(aboutCredits(port, options_.updateHost));
}

void BridgeUpdateController::showDescriptorProblem(const std::string& message) {
  alert(descriptorProblemAlert(message));
}

Menu BridgeUpdateController::menuSection() {
  if (!options_.selfUpdate) return packagedUpdateMenuSection();
  return updateMenuSection({phase_, automaticChecksEnabled_, lastCheck_, BridgeModel::version()},
                           *this, options_.formattingLocale, options_.timeZoneID);
}

void BridgeUpdateController::onChange(std::function<void()> handler) {
  changed_ = std::move(handler);
}

BridgeUpdateSummary BridgeUpdateController::summary() const {
  BridgeUpdateSummary summary;
  summary.automaticChecks = automaticChecksEnabled_;
  summary.lastCheck = lastCheck_;
  if (foundUpdate_) {
    if (auto offer = foundUpdate_->offer(backend_->currentBuild(), backend_->systemVersion())) {
      summary.availableVersion = offer->version;
      summary.requiredSystemVersion = offer->requiredSystemVersion;
    }
  }
  return summary;
}

std::string BridgeUpdateController::downloadPageURL() const {
  return mevaro::downloadPageURL(options_.updateHost);
}

void BridgeUpdateController::setPhase(BridgeUpdatePhase phase) {
  phase_ = std::move(phase);
  announceChange();
}

void BridgeUpdateController::setFoundUpdate(std::optional<BridgeUpdateManifest> manifest) {
  foundUpdate_ = std::move(manifest);
  if (foundUpdate_) {
    (void)defaults_.setData(foundUpdateKey, foundUpdate_->encode());
  } else {
    (void)defaults_.remove(foundUpdateKey);
  }
}

void BridgeUpdateController::publishSummary() {
  if (auto model = model_.lock()) model->setUpdateSummary(summary());
}

void BridgeUpdateController::announceChange() {
  if (changed_) changed_();
}

}  // namespace mevaro
