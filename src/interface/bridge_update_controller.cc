/*
 * Drives the bridge's self-update. updateStep turns each UpdateEvent into a new phase and a list
 * of effects, and perform carries out those effects in order. Slow work (sweeping leftovers,
 * fetching, staging, replacing, relaunching) runs on workers through offMainThread; each result
 * comes back on the main thread as the next event, but only while the controller still exists. The
 * automatic-checks setting, last check, found update, refused build and welcome flag persist in
 * UserDefaults. The model and server are held weakly. The menu section and summary are recomputed
 * from phase_ and these fields, and changed_ tells the owner to redraw.
 */
#include "interface/bridge_update_controller.h"

#include <unistd.h>

#include <utility>

#include "interface/bridge_dialogs.h"
#include "interface/status_icon.h"
#include "interface/time_text.h"
#include "interface/update_dialogs.h"
#include "update/finish/update_finisher.h"
#include "update/https/update_host.h"

namespace mevaro {

namespace {

// A stored manifest that is missing, cannot be decoded or fails validate() counts as none.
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
  // create hands out a shared_ptr, which the weak_from_this calls in every posted callback need.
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
  // An empty host, an empty locale or a zero process id in Options fall back to the defaults.
  if (options_.updateHost.empty()) options_.updateHost = std::string(updateHost());
  if (options_.formattingLocale.empty()) options_.formattingLocale = systemFormattingLocale();
  if (options_.processIdentifier == 0) options_.processIdentifier = ::getpid();
  // One read of the file for the settings a start needs.
  const UserDefaults::Snapshot stored = defaults_.snapshot();
  automaticChecksEnabled_ = stored.boolean(automaticChecksKey).value_or(false);
  lastCheck_ = stored.date(lastCheckKey);
  foundUpdate_ = storedManifest(stored, foundUpdateKey);
  refusedBuild_ = stored.integer(refusedBuildKey);
  // A rolled-back build found at construction sets the starting phase to rolledBack, with a
  // manifest that holds only its version and build. That build is stored as refused, so automatic
  // checks skip it, and the notice waits for start().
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

// The drain handler is cleared first so the server no longer holds it. The workers are then told
// to stop and joined; results posted afterwards find the weak pointer expired.
BridgeUpdateController::~BridgeUpdateController() {
  if (auto server = watchedServer_.lock()) server->onRequestsDrained({});
  stop_.request_stop();
  workers_.join();
}

// work gets the stop token. done receives the controller by reference, and it runs only if the
// weak pointer can still be locked when the posted task runs. The executor is captured by
// reference, so it must outlive the workers.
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
  // started_ turns repeated calls into no-ops, since start is called each time the server listens.
  if (started_) return;
  started_ = true;
  model_ = model;
  // Without selfUpdate only the model is recorded: there is no sweep, welcome, rolled-back notice,
  // check or tick.
  if (!options_.selfUpdate) return;
  // An update of an earlier run that was cut short may have left folders and a mount behind;
  // the sweep may wait on fusermount3, so it runs on a worker.
  offMainThread(
      [backend = backend_](const std::stop_token&) {
        // The sweep's outcome is ignored; true is returned only to give offMainThread a result.
        backend->sweepLeftovers();
        return true;
      },
      [](BridgeUpdateController&, bool) {});
  publishSummary();
  const auto weak = weak_from_this();
  // The flag is stored before the welcome is posted, so the welcome is offered at most once for
  // these settings.
  if (options_.alerts && !defaults_.boolean(welcomeShownKey).value_or(false)) {
    (void)defaults_.set(welcomeShownKey, true);
    executor_.post([weak] {
      if (auto self = weak.lock()) self->showWelcome();
    });
  }
  // The flag is cleared as it is read, so the notice is given once. The announcement goes out at
  // once, while the alert is posted so start is not blocked by a dialog.
  if (std::exchange(tellRollBack_, false)) {
    const std::string refused = phase_.manifest->version;
    if (options_.announce) options_.announce(rolledBackText(refused, BridgeModel::version()));
    executor_.post([weak, refused] {
      if (auto self = weak.lock()) {
        self->alertWithDownloadPage(rolledBackAlert(refused, BridgeModel::version()));
      }
    });
  }
  // The first check happens now if one is due, and after that every tickInterval.
  checkIfDue();
  armTick();
}

void BridgeUpdateController::armTick() {
  // Each tick checks and then re-arms itself, so ticks continue until the controller is gone.
  executor_.postAfter(options_.tickInterval, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->checkIfDue();
      self->armTick();
    }
  });
}

void BridgeUpdateController::checkIfDue() {
  // There is no automatic check while a step is busy or while automatic checks are off.
  if (phase_.isBusy() || !automaticChecksEnabled_) return;
  if (BridgeUpdateSchedule::isCheckDue(lastCheck_, options_.now())) check(false);
}

void BridgeUpdateController::setAutomaticChecks(bool enabled) {
  automaticChecksEnabled_ = enabled;
  (void)defaults_.set(automaticChecksKey, enabled);
  publishSummary();
  announceChange();
  // Turning checks on checks at once if one is due; turning them off cancels nothing already
  // running.
  if (enabled) checkIfDue();
}

void BridgeUpdateController::check(bool userInitiated) {
  if (!options_.selfUpdate) return;
  dispatch(UpdateEvents::CheckStarts{userInitiated});
}

void BridgeUpdateController::install(const BridgeUpdateManifest& manifest) {
  if (!options_.selfUpdate) return;
  dispatch(UpdateEvents::InstallStarts{manifest});
}

void BridgeUpdateController::offerInstall(const BridgeUpdateManifest& manifest) {
  // Button 0 installs. The install is posted, so it starts only after this alert and the current
  // dispatch have returned. Button 2 opens the release notes, but only when the manifest has a URL
  // and a workspace exists. Any other answer, including no alert at all, does nothing.
  const auto chosen = alert(offerAlert(manifest, BridgeModel::version(), options_.updateHost));
  if (chosen == 0) {
    executor_.post([weak = weak_from_this(), manifest] {
      if (auto self = weak.lock()) self->install(manifest);
    });
  } else if (chosen == 2 && manifest.releaseNotesURL && options_.workspace) {
    options_.workspace->openURL(manifest.releaseNotesURL->text);
  }
}

namespace {

// Effects that only keep records or flip the server's flag: they run before the new phase is
// announced, so whoever redraws on the announcement already reads the records of the step.
bool isQuiet(UpdateEffect effect) {
  switch (effect) {
    case UpdateEffect::recordCheck:
    case UpdateEffect::pauseServer:
    case UpdateEffect::resumeServer:
    case UpdateEffect::discardStaged:
      return true;
    default:
      return false;
  }
}

}  // namespace

void BridgeUpdateController::dispatch(const UpdateEvent& event) {
  // An event the current phase does not accept yields no step and is ignored.
  auto step = updateStep(phase_, event);
  if (!step) return;
  // The change is announced once: before the first effect that is not quiet, or after all effects
  // if every one was quiet. A step with no new phase announces nothing. Example: with a new phase
  // and effects {recordCheck, offerInstall}, the records are written, the change is announced, and
  // then the offer appears over a menu that already shows the new phase.
  bool announced = !step->phase;
  if (step->phase) phase_ = std::move(*step->phase);
  for (const UpdateEffect effect : step->effects) {
    if (!announced && !isQuiet(effect)) {
      announced = true;
      announceChange();
    }
    perform(effect, event);
  }
  if (!announced) announceChange();
}

void BridgeUpdateController::perform(UpdateEffect effect, const UpdateEvent& event) {
  // phase_ has already been replaced, so effects read the manifest of the new phase.
  const BridgeUpdateManifest* manifest = phase_.manifest ? &*phase_.manifest : nullptr;
  switch (effect) {
    case UpdateEffect::fetchManifest:
      // Some effects read their data from the event that caused them, taking it by its
      // alternative: fetchManifest, recordCheck, tellHandedOver, putBack and tellPendingRestart.
      fetchManifest(std::get<UpdateEvents::CheckStarts>(event).userInitiated);
      break;
    case UpdateEffect::recordCheck:
      recordCheck(std::get<UpdateEvents::Checked>(event).verdict.manifest);
      break;
    case UpdateEffect::offerInstall:
      offerInstall(*manifest);
      break;
    case UpdateEffect::announceUpdate:
      // announcedBuild_ makes sure each build is announced at most once per run, however often
      // checks find it.
      if (options_.announce && announcedBuild_ != manifest->build) {
        announcedBuild_ = manifest->build;
        options_.announce(updateAvailableLine(manifest->version, downloadPageURL()));
      }
      break;
    case UpdateEffect::tellCheckFailed:
      alertWithDownloadPage(checkFailureAlert(phase_.message));
      break;
    case UpdateEffect::tellRequiresNewerSystem:
      alert(requiresNewerSystemAlert(*manifest));
      break;
    case UpdateEffect::tellUpToDate:
      alert(upToDateAlert(BridgeModel::version()));
      break;
    case UpdateEffect::stage:
      stage();
      break;
    case UpdateEffect::handOver:
      handOver();
      break;
    case UpdateEffect::tellHandedOver: {
      const auto& image = std::get<UpdateEvents::HandedOver>(event).image;
      if (options_.workspace) options_.workspace->openFile(image);
      alert(handOverAlert(image));
      break;
    }
    case UpdateEffect::pauseServer:
      setServerPaused(true);
      break;
    case UpdateEffect::awaitNoRequests:
      awaitNoRequests();
      break;
    case UpdateEffect::replace:
      replace();
      break;
    case UpdateEffect::relaunch:
      relaunch();
      break;
    case UpdateEffect::putBack:
      putBack(std::get<UpdateEvents::RelaunchFailed>(event).reason);
      break;
    case UpdateEffect::discardStaged:
      if (staged_) backend_->discard(*staged_);
      staged_.reset();
      break;
    case UpdateEffect::resumeServer:
      setServerPaused(false);
      break;
    case UpdateEffect::tellInstallFailed:
      alertWithDownloadPage(installFailureAlert(phase_.message, options_.updateHost));
      break;
    case UpdateEffect::tellPendingRestart:
      alert(pendingRestartAlert(manifest->version,
                                std::get<UpdateEvents::PutBackFinished>(event).reason));
      break;
    case UpdateEffect::shutDown:
      // From here the finisher owns the work directory, which holds the old bundle until the
      // new version has started.
      staged_.reset();
      // The model shuts down before terminate, so the process ends after the model's own shutdown.
      if (auto model = model_.lock()) model->shutDown();
      if (options_.terminate) options_.terminate();
      break;
  }
}

void BridgeUpdateController::fetchManifest(bool userInitiated) {
  offMainThread(
      [backend = backend_](const std::stop_token& stop) { return backend->fetchManifest(stop); },
      [userInitiated](BridgeUpdateController& self, auto result) {
        if (!result) {
          // lastCheck stays, so a due automatic check is tried again at the next tick.
          self.dispatch(
              UpdateEvents::CheckFailed{result.error().errorDescription(), userInitiated});
          return;
        }
        // The verdict compares the fetched manifest with the running build and the system version.
        auto verdict =
            result->availability(self.backend_->currentBuild(), self.backend_->systemVersion());
        // A build that was put back after it failed to start is offered again only on request.
        if (!userInitiated && verdict.kind == BridgeUpdateAvailability::Kind::available &&
            self.refusedBuild_ == result->build) {
          verdict = BridgeUpdateAvailability::upToDate();
        }
        self.dispatch(UpdateEvents::Checked{std::move(verdict), userInitiated});
      });
}

void BridgeUpdateController::recordCheck(const std::optional<BridgeUpdateManifest>& found) {
  // recordCheck runs only for a Checked event, so lastCheck moves only when a fetch succeeds.
  lastCheck_ = options_.now();
  (void)defaults_.setDate(lastCheckKey, *lastCheck_);
  setFoundUpdate(found);
  publishSummary();
}

void BridgeUpdateController::stage() {
  // The manifest is copied into the worker, so a later change of phase does not affect staging.
  offMainThread([backend = backend_, manifest = *phase_.manifest](
                    const std::stop_token& stop) { return backend->stage(manifest, stop); },
                [](BridgeUpdateController& self, auto result) {
                  if (!result) {
                    self.dispatch(UpdateEvents::StagingFailed{failureDescription(result.error())});
                    return;
                  }
                  // staged_ keeps the staged bundle until discardStaged or shutDown resets it.
                  // Staged tells the state machine whether the backend can replace in place.
                  self.staged_ = std::move(*result);
                  self.dispatch(UpdateEvents::Staged{self.backend_->canReplace()});
                });
}

void BridgeUpdateController::handOver() {
  // The hand-over runs on the main thread and dispatches its outcome at once.
  auto moved = backend_->keepImageForManualInstall(*staged_);
  if (!moved) {
    dispatch(UpdateEvents::HandOverFailed{moved.error().description()});
    return;
  }
  dispatch(UpdateEvents::HandedOver{std::move(*moved)});
}

void BridgeUpdateController::awaitNoRequests() {
  // With no server, or with no requests in flight, the wait ends immediately.
  if (!requestsInFlight()) {
    dispatch(UpdateEvents::NoRequestsInFlight{});
    return;
  }
  // No upper limit: a running analysis is never cut short by an update. The server tells
  // when its last request has ended; the poll is for a server that cannot.
  const auto model = model_.lock();
  if (auto server = model ? model->server() : nullptr) {
    watchedServer_ = server;
    server->onRequestsDrained([&executor = executor_, weak = weak_from_this()] {
      executor.post([weak] {
        // The check is repeated on the main thread, because a new request may have started between
        // the drain notice and this task.
        if (auto self = weak.lock(); self && !self->requestsInFlight()) {
          self->dispatch(UpdateEvents::NoRequestsInFlight{});
        }
      });
    });
  }
  // The poll is armed even when a drain handler is set, so the wait also ends with a server that
  // never calls it.
  executor_.postAfter(options_.requestPollInterval, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->pollRequests();
  });
}

void BridgeUpdateController::pollRequests() {
  // Polling stops on its own once the phase has left waitingForRequests.
  if (phase_.kind != BridgeUpdatePhase::Kind::waitingForRequests) return;
  if (!requestsInFlight()) {
    dispatch(UpdateEvents::NoRequestsInFlight{});
    return;
  }
  executor_.postAfter(options_.requestPollInterval, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->pollRequests();
  });
}

void BridgeUpdateController::stopWaitingForRequests() {
  // Replacing starts here, so a drain notice that arrives later no longer posts
  // NoRequestsInFlight.
  if (auto server = watchedServer_.lock()) server->onRequestsDrained({});
  watchedServer_.reset();
}

bool BridgeUpdateController::requestsInFlight() const {
  const auto model = model_.lock();
  const auto server = model ? model->server() : nullptr;
  // No model, or no server, counts as no requests in flight.
  return server && server->requestsInFlight() > 0;
}

void BridgeUpdateController::replace() {
  stopWaitingForRequests();
  offMainThread([backend = backend_,
                 staged = *staged_](const std::stop_token&) { return backend->replace(staged); },
                [](BridgeUpdateController& self, auto result) {
                  if (!result) {
                    self.dispatch(UpdateEvents::ReplaceFailed{result.error().errorDescription()});
                    return;
                  }
                  self.dispatch(UpdateEvents::Replaced{});
                });
}

void BridgeUpdateController::relaunch() {
  // The relaunch waits until its finisher runs, which can take a moment on a busy machine.
  offMainThread([backend = backend_, staged = *staged_, pid = options_.processIdentifier](
                    const std::stop_token&) { return backend->relaunch(staged, pid); },
                [](BridgeUpdateController& self, auto started) {
                  if (!started) {
                    self.dispatch(UpdateEvents::RelaunchFailed{started.error().description()});
                    return;
                  }
                  self.dispatch(UpdateEvents::RelaunchStarted{});
                });
}

// Nobody would start the new version and watch it come up, so the old bundle goes back: what
// runs and what is installed stay as they were. When it cannot, the old code keeps running
// with the new bundle on disk.
void BridgeUpdateController::putBack(const std::string& reason) {
  // PutBackFinished carries whether the old bundle is back, the restart-failure text for the new
  // version, and the original reason.
  const bool putBack = backend_->putBack(*staged_).has_value();
  dispatch(UpdateEvents::PutBackFinished{
      putBack, restartFailureText(phase_.manifest->version, reason), reason});
}

// The paused server is remembered weakly, so resuming addresses the server that was paused rather
// than whatever the model returns then, and does nothing if that server is gone.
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

void BridgeUpdateController::showUpdateProblem() {
  // The problem can be shown again only while the phase is failed.
  if (phase_.kind != BridgeUpdatePhase::Kind::failed) return;
  alertWithDownloadPage(installFailureAlert(phase_.message, options_.updateHost));
}

void BridgeUpdateController::openDownloadPage() {
  if (options_.workspace) options_.workspace->openURL(downloadPageURL());
}

std::optional<std::size_t> BridgeUpdateController::alert(const Alert& alert) {
  // Without alerts there is no answer. Otherwise the application is brought forward first, so the
  // dialog is not hidden behind other windows.
  if (!options_.alerts) return std::nullopt;
  if (options_.application) options_.application->activate();
  return options_.alerts->run(alert);
}

void BridgeUpdateController::alertWithDownloadPage(const Alert& alert) {
  // Button 1 of these alerts opens the download page.
  if (this->alert(alert) == 1) openDownloadPage();
}

void BridgeUpdateController::showWelcome() {
  std::shared_ptr<const ToolkitImage> glyph;
  if (options_.images) {
    glyph = options_.images->makeImage(
        BridgeStatusIcon::imageDescription(BridgeStatusIcon::State::ready));
  }
  // Answering the welcome with button 0 turns automatic checks on; any other answer leaves them as
  // stored.
  if (alert(welcomeAlert(options_.updateHost, std::move(glyph))) == 0) setAutomaticChecks(true);
}

Menu BridgeUpdateController::menuSection() {
  // Without selfUpdate the menu shows the packaged section, built without the phase or settings.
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
    // A found update counts only while it is still an offer for the running build and system, so
    // after updating, the stored manifest no longer shows as available.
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

void BridgeUpdateController::setFoundUpdate(std::optional<BridgeUpdateManifest> manifest) {
  foundUpdate_ = std::move(manifest);
  // The found update is persisted. None removes the key, so a restart does not bring back a stale
  // offer.
  if (foundUpdate_) {
    (void)defaults_.setData(foundUpdateKey, foundUpdate_->encode());
  } else {
    (void)defaults_.remove(foundUpdateKey);
  }
}

void BridgeUpdateController::publishSummary() {
  // The summary reaches the model only once start has given it one and while that model exists.
  if (auto model = model_.lock()) model->setUpdateSummary(summary());
}

void BridgeUpdateController::announceChange() {
  if (changed_) changed_();
}

}  // namespace mevaro
