/*
 * Drives the bridge's lifecycle on the main thread. create() makes the token and the model, then
 * start() launches the server on a worker; the port comes back through the executor to
 * serverStarted(), which surveys the tools and publishes the descriptor. Background steps post
 * their results back holding the model weakly and, for starts, a generation number, so results for
 * a retried or shut-down start, or a destroyed model, are dropped. Settings, search-path and
 * update-summary changes lead back to refreshTools() or publishDescriptor(), and visible changes
 * go through announceChange().
 */
#include "model/bridge_model.h"

#include <unistd.h>

#include <utility>

#include "analysis/process_runner.h"
#include "analysis/running_analysis_processes.h"
#include "bridge/chosen_tool_programs.h"
#include "bridge/cli_bridge_tool_runner.h"
#include "model/loopback_server.h"
#include "platform/interface_language.h"
#include "platform/language_change_listener.h"
#include "platform/paths.h"
#include "platform/secure_random.h"
#include "update/bundle/application_bundle.h"

namespace mevaro {

namespace {

// Used both as the process runner's termination grace period and at shutDown.
constexpr std::chrono::seconds kTerminationGracePeriod{2};

// An empty bundle field reads as "0": a missing build number gives "1.0.0 (0)".
std::string versionPart(std::string_view value) { return value.empty() ? "0" : std::string(value); }

void terminateAllAnalysisProcesses(std::chrono::duration<double> gracePeriod) {
  RunningAnalysisProcesses::terminateAll(gracePeriod);
}

}  // namespace

Result<std::shared_ptr<BridgeModel>, std::error_code> BridgeModel::create(
    MainThreadExecutor& executor, std::shared_ptr<BridgeToolRunning> runner,
    BridgeDescriptorStore descriptors, BridgeLocalCommandStore localCommands, Options options) {
  // The default runner is built before localCommands is moved into the model.
  if (!runner) {
    runner = std::make_shared<CLIBridgeToolRunner>(
        std::make_shared<AnalysisProcessRunner>(
            static_cast<std::int64_t>(maximumStructuredOutputBytes), kTerminationGracePeriod),
        localCommands);
  }
  auto token = makeToken();
  // Without a token no model is built, and the error is passed on.
  if (!token) return makeUnexpected(token.error());
  // Built with new because the constructor is private; the steps that need the shared pointer come
  // after it.
  std::shared_ptr<BridgeModel> model(
      new BridgeModel(executor, std::move(runner), std::move(descriptors), std::move(localCommands),
                      std::move(options), std::move(*token)));
  model->followMevaroLanguageAtNextLaunch();
  if (model->listenForLanguageChanges_) {
    // The notice holds the model weakly: a notice that arrives after the model is gone does
    // nothing.
    std::weak_ptr<BridgeModel> weak = model;
    model->languageObserver_ = std::make_unique<LanguageChangeListener>(executor, [weak] {
      if (auto self = weak.lock()) self->interfaceLanguageChanged();
    });
  }
  return model;
}

Result<std::shared_ptr<BridgeModel>, std::error_code> BridgeModel::create(
    MainThreadExecutor& executor, std::shared_ptr<BridgeToolRunning> runner,
    BridgeDescriptorStore descriptors, BridgeLocalCommandStore localCommands) {
  return create(executor, std::move(runner), std::move(descriptors), std::move(localCommands),
                Options{});
}

BridgeModel::BridgeModel(MainThreadExecutor& executor, std::shared_ptr<BridgeToolRunning> runner,
                         BridgeDescriptorStore descriptors, BridgeLocalCommandStore localCommands,
                         Options options, std::string token)
    : executor_(executor),
      activeTasks_(BridgeActiveTasks::create()),
      token_(std::move(token)),
      runner_(std::move(runner)),
      descriptors_(std::move(descriptors)),
      localCommands_(std::move(localCommands)),
      makeServer_(options.makeServer ? std::move(options.makeServer)
                                     : loopbackServerFactory(options.preferredPort)),
      ownDefaults_(options.ownDefaults ? std::move(*options.ownDefaults)
                                       : UserDefaults::standard()),
      loginItem_(options.loginItem ? std::move(*options.loginItem)
                                   : LoginItem(paths::autostartFile())),
      terminateAllProcesses_(options.terminateAllProcesses
                                 ? std::move(options.terminateAllProcesses)
                                 : terminateAllAnalysisProcesses),
      listenForLanguageChanges_(options.listenForLanguageChanges),
      followWorkingTasks_(options.followWorkingTasks) {
  // The login item is read here, and again only after setLaunchAtLogin.
  launchAtLoginEnabled_ = loginItem_.isEnabled();
  localCommand_ = localCommands_.configuration();
  chosenPrograms_ = ChosenToolPrograms(localCommands_.defaults()).all();
}

BridgeModel::~BridgeModel() = default;

std::size_t BridgeModel::addObserver(std::function<void()> observer) {
  const std::size_t key = nextObserverKey_++;
  observers_.emplace(key, std::move(observer));
  return key;
}

void BridgeModel::removeObserver(std::size_t key) { observers_.erase(key); }

void BridgeModel::announceChange() {
  // A copy, so an observer may add or remove observers.
  const auto observers = observers_;
  for (const auto& [key, observer] : observers) observer();
}

void BridgeModel::setUpdateSummary(std::optional<BridgeUpdateSummary> summary) {
  // An equal summary changes nothing and publishes nothing.
  if (summary == updateSummary_) return;
  updateSummary_ = std::move(summary);
  // Before the first publication, or while not listening, the new summary waits for the next
  // publishDescriptor.
  if (hasPublished_ && serverState_.kind == ServerState::Kind::listening) {
    publishDescriptor(serverState_.port);
  }
}

void BridgeModel::start() {
  // A call while a start is under way, after a failure, or once listening does nothing; only
  // retryStart() returns the state to starting.
  if (isShutDown_ || startInFlight_ || serverState_.kind != ServerState::Kind::starting) return;
  startInFlight_ = true;
  // The number this start's result must still match when it arrives.
  const std::uint64_t generation = ++startGeneration_;
  std::weak_ptr<BridgeModel> weak = weak_from_this();

  if (followWorkingTasks_) {
    activeTasks_->observeOnMainActor(executor_, [weak](const std::vector<BridgeActiveTask>& tasks) {
      if (auto self = weak.lock()) {
        self->workingTasks_ = tasks;
        self->announceChange();
      }
    });
  }

  // Where the user's programs are is learnt beside the start, never before it: the survey
  // that precedes bridge.json does not wait for the login shell.
  if (!searchPathRead_) {
    searchPathRead_ = true;
    refreshSearchPath();
  }

  server_ = makeServer_(token_, runner_, activeTasks_);
  // server->start() blocks, so it runs on a worker that holds its own reference to the server, and
  // the result returns to the main thread through the executor.
  workers_.run([server = server_, weak, generation, &executor = executor_] {
    auto result = server->start();
    executor.post([weak, generation, result] {
      if (auto self = weak.lock()) self->serverStarted(generation, result);
    });
  });
}

void BridgeModel::serverStarted(std::uint64_t generation,
                                Result<std::uint16_t, std::error_code> result) {
  // A result for an older start is dropped, leaving startInFlight_ and the state to the newer one.
  if (generation != startGeneration_) return;
  startInFlight_ = false;
  if (!result) {
    serverState_ = ServerState::failed(result.error().message());
    announceChange();
    return;
  }
  const std::uint16_t port = *result;
  serverState_ = ServerState::listening(port);
  announceChange();

  // When a survey is already running this returns at once and the descriptor is written now
  // and again after that survey; otherwise the survey's end has just written it. Publishing
  // is skipped when the start was retried or the model shut down meanwhile, so the file never
  // names a port that is not listening.
  std::weak_ptr<BridgeModel> weak = weak_from_this();
  refreshTools([weak, generation, port] {
    auto self = weak.lock();
    // After a survey, surveyFinished clears isRefreshingTools_ before calling this and has already
    // published, so publishing here happens only when the call was folded into a survey still
    // running.
    if (!self || generation != self->startGeneration_ ||
        self->serverState_ != ServerState::listening(port) || !self->isRefreshingTools_) {
      return;
    }
    self->publishDescriptor(port);
  });
}

void BridgeModel::retryStart() {
  releaseServer();
  // Raising the generation drops a result still coming from the old start; clearing startInFlight_
  // lets the posted start() act.
  ++startGeneration_;
  startInFlight_ = false;
  serverState_ = ServerState::starting();
  announceChange();
  // Every shell gets the same policy: back at starting means start again. Posted, so start()
  // never runs inside the change that caused it.
  std::weak_ptr<BridgeModel> weak = weak_from_this();
  executor_.post([weak] {
    if (auto self = weak.lock()) self->start();
  });
}

void BridgeModel::releaseServer() {
  if (!server_) return;
  server_->stop();
  // Dropping the last reference waits for the request threads to wind down (a tool being
  // ended takes up to its grace period), so that happens on a worker, not here.
  workers_.run([server = std::move(server_)]() mutable { server.reset(); });
}

void BridgeModel::refreshTools(std::function<void()> completion) {
  // While a survey runs, the request is only recorded and this call's completion runs at once; the
  // running survey starts one more round.
  if (isRefreshingTools_) {
    refreshRequested_ = true;
    if (completion) completion();
    return;
  }
  isRefreshingTools_ = true;
  announceChange();
  runSurvey(std::move(completion));
}

void BridgeModel::checkToolsAgain() {
  refreshTools();
  // The survey starts at once with the current PATH; a changed PATH brings a second survey through
  // refreshSearchPath.
  refreshSearchPath();
}

void BridgeModel::refreshSearchPath() {
  std::weak_ptr<BridgeModel> weak = weak_from_this();
  workers_.run([runner = runner_, weak, &executor = executor_] {
    // Only a search path that changed leads to another survey, and none after shutdown.
    if (!runner->refreshSearchPath()) return;
    executor.post([weak] {
      if (auto self = weak.lock(); self && !self->isShutDown_) self->refreshTools();
    });
  });
}

void BridgeModel::runSurvey(std::function<void()> completion) {
  // Cleared before the survey starts, so a request arriving during it sets the flag again and
  // surveyFinished runs one more round.
  refreshRequested_ = false;
  std::weak_ptr<BridgeModel> weak = weak_from_this();
  workers_.run([runner = runner_, weak, completion = std::move(completion),
                &executor = executor_]() mutable {
    auto statuses = runner->toolStatuses();
    executor.post([weak, statuses = std::move(statuses), completion = std::move(completion)] {
      if (auto self = weak.lock()) self->surveyFinished(statuses, completion);
    });
  });
}

void BridgeModel::surveyFinished(std::vector<BridgeToolStatus> statuses,
                                 std::function<void()> completion) {
  toolStatuses_ = std::move(statuses);
  announceChange();
  // Another round was asked for: isRefreshingTools_ stays true and this call's completion is
  // handed to the new round.
  if (refreshRequested_) {
    runSurvey(std::move(completion));
    return;
  }
  // A survey that ends before the server listens publishes nothing; the survey serverStarted
  // begins covers that.
  if (serverState_.kind == ServerState::Kind::listening) publishDescriptor(serverState_.port);
  isRefreshingTools_ = false;
  announceChange();
  if (completion) completion();
}

void BridgeModel::publishDescriptor(std::uint16_t port) {
  // After shutDown nothing is written, so the removed descriptor stays removed.
  if (isShutDown_) return;
  BridgeDescriptor descriptor;
  descriptor.schemaVersion = 1;
  descriptor.port = port;
  descriptor.token = token_;
  descriptor.bridgeVersion = version();
  descriptor.processIdentifier = static_cast<std::int32_t>(getpid());
  descriptor.startedAt = std::chrono::system_clock::now();
  for (const auto& status : toolStatuses_) {
    if (status.isUsable()) descriptor.availableTools.emplace_back(rawValue(status.tool));
  }
  descriptor.updates = updateSummary_;
  descriptor.processStartedAt = BridgeDescriptorStore::processStartTime(getpid());

  auto saved = descriptors_.save(descriptor);
  std::optional<BridgeModelError> error;
  if (saved) {
    hasPublished_ = true;
  } else {
    error = BridgeModelError(saved.error());
  }
  // A success clears any earlier error, a login-item error included, and only an actual change is
  // announced.
  if (error != descriptorError_) {
    descriptorError_ = std::move(error);
    announceChange();
  }
}

void BridgeModel::saveLocalCommand(const BridgeLocalCommandConfiguration& configuration) {
  localCommands_.save(configuration);
  // Read back after saving, so the model shows what the store made of the settings, such as the
  // trimmed path.
  localCommand_ = localCommands_.configuration();
  settingsChanged();
}

void BridgeModel::chooseProgram(AnalysisTool tool, const std::string& path) {
  ChosenToolPrograms(localCommands_.defaults()).choose(tool, path);
  settingsChanged();
}

void BridgeModel::forgetProgram(AnalysisTool tool) {
  ChosenToolPrograms(localCommands_.defaults()).forget(tool);
  settingsChanged();
}

void BridgeModel::settingsChanged() {
  chosenPrograms_ = ChosenToolPrograms(localCommands_.defaults()).all();
  announceChange();
  std::weak_ptr<BridgeModel> weak = weak_from_this();
  // Posted, so the survey starts after the current change has been announced and handled.
  executor_.post([weak] {
    if (auto self = weak.lock()) self->refreshTools();
  });
}

void BridgeModel::setLaunchAtLogin(bool enabled) {
  auto changed = enabled ? loginItem_.registerItem() : loginItem_.unregisterItem();
  // A success leaves an earlier error in place.
  if (!changed) descriptorError_ = BridgeModelError(changed.error());
  // Read back from the login item rather than taken from enabled, so a failed change shows the
  // real state.
  launchAtLoginEnabled_ = loginItem_.isEnabled();
  announceChange();
}

void BridgeModel::shutDown() {
  isShutDown_ = true;
  // Drops any start result still on its way, so nothing is published for it.
  ++startGeneration_;
  startInFlight_ = false;
  releaseServer();
  // isShutDown_ is already set, so no later publishDescriptor writes it again.
  descriptors_.remove();
  terminateAllProcesses_(kTerminationGracePeriod);
}

void BridgeModel::interfaceLanguageChanged() {
  followMevaroLanguageAtNextLaunch();
  announceChange();
}

void BridgeModel::followMevaroLanguageAtNextLaunch() {
  InterfaceLanguage::followMevaroLanguageAtNextLaunch(ownDefaults_);
}

std::string BridgeModel::version() {
  // From the bundle the bridge runs from, else the values compiled into this build.
  const auto& application = runningApplication();
  return versionPart(application.shortVersion) + " (" + versionPart(application.buildText) + ")";
}

Result<std::string, std::error_code> BridgeModel::makeToken() {
  auto bytes = secureRandomBytes(32);
  if (!bytes) return makeUnexpected(bytes.error());
  // Each byte gives two digits, high nibble first: 0xA7 becomes "a7", so 32 bytes make 64
  // characters.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (const std::uint8_t byte : *bytes) {
    token += kDigits[byte >> 4];
    token += kDigits[byte & 0x0f];
  }
  return token;
}

}  // namespace mevaro
