#pragma once

// The one central object of the running bridge. It makes the bearer token, starts and stops
// the server, surveys the tools, publishes bridge.json, keeps the state the menu shows,
// manages opening at login, follows the Mevaro app's interface language and cleans up when
// the bridge quits.
//
// Threads: the model lives on the main thread. Create it there, call every operation there,
// and read its state there; observers are called there. Slow work (starting the listener, a
// tool survey) runs on worker threads of the model, which post their results back through
// the executor. The executor must outlive the model; destroying the model waits for its
// workers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "analysis/analysis_tool.h"
#include "bridge/active_tasks.h"
#include "bridge/server.h"
#include "bridge/tool_running.h"
#include "localcommand/local_command_configuration.h"
#include "localcommand/local_command_store.h"
#include "model/bridge_model_error.h"
#include "model/descriptor.h"
#include "platform/login_item.h"
#include "platform/main_thread_executor.h"
#include "platform/result.h"
#include "platform/thread_group.h"
#include "platform/user_defaults.h"

namespace mevaro {

class LanguageChangeListener;

class BridgeModel : public std::enable_shared_from_this<BridgeModel> {
 public:
  struct ServerState {
    enum class Kind { listening, failed, starting };
    Kind kind = Kind::starting;
    std::uint16_t port = 0;  // listening only
    std::string message;     // failed only

    static ServerState listening(std::uint16_t port) { return {Kind::listening, port, {}}; }
    static ServerState failed(std::string message) { return {Kind::failed, 0, std::move(message)}; }
    static ServerState starting() { return {}; }

    friend bool operator==(const ServerState&, const ServerState&) = default;
  };

  // The server as the model drives it: one per start, started once, stopped on retry and at
  // shutdown. The update controller reaches paused and requestsInFlight through it.
  class Server {
   public:
    virtual ~Server() = default;
    // Blocks until the listener is bound: the port, or the error of the last attempt.
    // Called on a worker thread.
    [[nodiscard]] virtual Result<std::uint16_t, std::error_code> start() = 0;
    // Any thread, any number of times.
    virtual void stop() = 0;
    virtual bool paused() const = 0;
    virtual void setPaused(bool paused) = 0;
    virtual int requestsInFlight() const = 0;
    // `drained` runs, on a thread of the server, each time the last request in flight ends;
    // empty stops the calls. A server that cannot tell calls nothing, and its users look at
    // requestsInFlight() now and then instead.
    virtual void onRequestsDrained(const std::function<void()>& /*drained*/) {}
  };

  // Makes the server for one start, answering requests with a handler over the token, the
  // runner and the registry of running analyses.
  using ServerFactory = std::function<std::shared_ptr<Server>(
      const std::string& token, std::shared_ptr<BridgeToolRunning> runner,
      std::shared_ptr<BridgeActiveTasks> activeTasks)>;

  // Replaceable parts; what is absent takes the bridge's own.
  struct Options {
    // Default: the loopback server with an authorisation deadline of 5 s and a request
    // deadline of 30 s, preferring `preferredPort`.
    ServerFactory makeServer;
    std::uint16_t preferredPort = BridgeServer::defaultPort;
    // Default: the bridge's standard defaults domain; "AppleLanguages" is written there.
    std::optional<UserDefaults> ownDefaults;
    // Default: the XDG autostart entry of the bridge.
    std::optional<LoginItem> loginItem;
    // Default: ends every running analysis process (SIGTERM, then SIGKILL after the grace
    // period).
    std::function<void(std::chrono::duration<double>)> terminateAllProcesses;
    // Receive the Mevaro app's language notices from the session bus.
    bool listenForLanguageChanges = true;
    // Keep workingTasks() current. A shell that shows no running analyses turns it off and
    // spares its main thread two wake-ups in every request.
    bool followWorkingTasks = true;
  };

  // Builds the model: reads whether the login item is enabled and the local command
  // settings, makes the token and follows the Mevaro app's language. Fails only when the
  // secure random source cannot deliver the token; the bridge must not start then.
  // `runner` absent: the bridge's tool runner over `localCommands`, running processes with a
  // capture limit of 1,100,000 bytes and a termination grace period of 2 s.
  [[nodiscard]] static Result<std::shared_ptr<BridgeModel>, std::error_code> create(
      MainThreadExecutor& executor, std::shared_ptr<BridgeToolRunning> runner,
      BridgeDescriptorStore descriptors, BridgeLocalCommandStore localCommands, Options options);
  [[nodiscard]] static Result<std::shared_ptr<BridgeModel>, std::error_code> create(
      MainThreadExecutor& executor, std::shared_ptr<BridgeToolRunning> runner,
      BridgeDescriptorStore descriptors, BridgeLocalCommandStore localCommands);
  ~BridgeModel();
  BridgeModel(const BridgeModel&) = delete;
  BridgeModel& operator=(const BridgeModel&) = delete;

  // Observable state. Every change is announced to the observers.
  const ServerState& serverState() const { return serverState_; }
  const std::vector<BridgeToolStatus>& toolStatuses() const { return toolStatuses_; }
  bool isRefreshingTools() const { return isRefreshingTools_; }
  bool launchAtLoginEnabled() const { return launchAtLoginEnabled_; }
  // The last problem publishing the descriptor or changing the login item; userMessage()
  // gives its text in the current interface language.
  const std::optional<BridgeModelError>& descriptorError() const { return descriptorError_; }
  // Always empty without Options::followWorkingTasks.
  const std::vector<BridgeActiveTask>& workingTasks() const { return workingTasks_; }
  const BridgeLocalCommandConfiguration& localCommand() const { return localCommand_; }
  // The programs the user chose for tools the search did not find (ChosenToolPrograms).
  const std::map<AnalysisTool, std::string>& chosenPrograms() const { return chosenPrograms_; }

  // `observer` is called on the main thread after every change of the state above, and when
  // the interface language changed (so texts are built again). Returns a key for
  // removeObserver.
  std::size_t addObserver(std::function<void()> observer);
  void removeObserver(std::size_t key);

  const std::shared_ptr<BridgeActiveTasks>& activeTasks() const { return activeTasks_; }
  const std::string& token() const { return token_; }
  const std::shared_ptr<BridgeToolRunning>& runner() const { return runner_; }
  const BridgeDescriptorStore& descriptors() const { return descriptors_; }
  // The running server, if any.
  const std::shared_ptr<Server>& server() const { return server_; }
  bool hasPublished() const { return hasPublished_; }

  // Set by the update controller. A change (not an equal value) publishes the descriptor
  // again when it has been published and the server listens; otherwise the next
  // publication carries it.
  const std::optional<BridgeUpdateSummary>& updateSummary() const { return updateSummary_; }
  void setUpdateSummary(std::optional<BridgeUpdateSummary> summary);

  // Starts the server and, once it listens, surveys the tools and publishes the descriptor.
  // Acts only while serverState is starting and no start is under way; returns at once.
  void start();
  // Stops and forgets the server, returns to starting and posts start() to the main thread
  // (so every shell shares one start policy: the shell calls start() once, at launch).
  void retryStart();
  // Surveys the tools on a worker thread. While a survey runs, a call only asks the running
  // one to run once more. After the survey the descriptor is published when the server
  // listens. `completion` runs on the main thread when this call's part is done: at once
  // when the call was folded into a running survey, else after the survey.
  void refreshTools(std::function<void()> completion = {});
  // "Check tools again": surveys at once, and reads again where the user's programs are (the
  // login shell's PATH) on a worker; when that changed, surveys once more.
  void checkToolsAgain();
  // Stores the settings, shows what the store made of them, and surveys again.
  void saveLocalCommand(const BridgeLocalCommandConfiguration& configuration);
  // Stores or forgets the program chosen for `tool`, shows it, and surveys again.
  void chooseProgram(AnalysisTool tool, const std::string& path);
  void forgetProgram(AnalysisTool tool);
  // Registers or unregisters the login item; a failure is shown in descriptorError. The
  // toggle then shows the item's actual state.
  void setLaunchAtLogin(bool enabled);
  // The clean-up at quit and before an update takes over: stops the server, removes
  // bridge.json and ends every running analysis process (waiting up to 2 s). Afterwards the
  // model publishes nothing more.
  void shutDown();

  // What the language notice runs: records the Mevaro app's language for the next launch
  // and announces a change.
  void interfaceLanguageChanged();

  // "1.0.0 (1)": the version and build number of the bundle the bridge runs from, else those
  // compiled into this build.
  static std::string version();
  // 64 lowercase hexadecimal characters from 32 secure random bytes.
  [[nodiscard]] static Result<std::string, std::error_code> makeToken();

 private:
  BridgeModel(MainThreadExecutor& executor, std::shared_ptr<BridgeToolRunning> runner,
              BridgeDescriptorStore descriptors, BridgeLocalCommandStore localCommands,
              Options options, std::string token);

  void releaseServer();
  void serverStarted(std::uint64_t generation, Result<std::uint16_t, std::error_code> result);
  void runSurvey(std::function<void()> completion);
  void refreshSearchPath();
  void surveyFinished(std::vector<BridgeToolStatus> statuses, std::function<void()> completion);
  void publishDescriptor(std::uint16_t port);
  void followMevaroLanguageAtNextLaunch();
  void announceChange();
  void settingsChanged();

  MainThreadExecutor& executor_;

  ServerState serverState_;
  std::vector<BridgeToolStatus> toolStatuses_;
  bool isRefreshingTools_ = false;
  bool launchAtLoginEnabled_ = false;
  std::optional<BridgeModelError> descriptorError_;
  std::vector<BridgeActiveTask> workingTasks_;
  std::shared_ptr<BridgeActiveTasks> activeTasks_;
  BridgeLocalCommandConfiguration localCommand_;
  std::map<AnalysisTool, std::string> chosenPrograms_;
  std::optional<BridgeUpdateSummary> updateSummary_;
  bool hasPublished_ = false;
  std::string token_;
  std::shared_ptr<BridgeToolRunning> runner_;
  BridgeDescriptorStore descriptors_;
  BridgeLocalCommandStore localCommands_;
  std::shared_ptr<Server> server_;
  bool refreshRequested_ = false;

  ServerFactory makeServer_;
  UserDefaults ownDefaults_;
  LoginItem loginItem_;
  std::function<void(std::chrono::duration<double>)> terminateAllProcesses_;

  // Each start() gets a number; a result that arrives for an older one (the start was retried
  // or the model shut down meanwhile) is dropped.
  std::uint64_t startGeneration_ = 0;
  bool startInFlight_ = false;
  bool isShutDown_ = false;
  bool searchPathRead_ = false;  // the login shell has been asked once since the start
  bool listenForLanguageChanges_ = true;
  bool followWorkingTasks_ = true;

  std::map<std::size_t, std::function<void()>> observers_;
  std::size_t nextObserverKey_ = 0;

  std::unique_ptr<LanguageChangeListener> languageObserver_;
  ThreadGroup workers_;  // last: destroyed (joined) first
};

}  // namespace mevaro
