#pragma once

// BridgeUpdateController: the self-update and the owner of every update dialog. It remembers
// whether automatic checks are on, checks the feed when a check is due (or when the user
// asks), keeps the last update found, publishes the update summary into bridge.json through
// the model, offers an update and installs it: staging, pausing the server until no request is
// in flight (a running analysis is never cut short), replacing the bundle, relaunching. It
// also asks once, in the welcome, whether to check automatically. Headless it runs the same
// way without dialogs.
//
// Where the update stands and what follows each event is the table of update_phase_table.h;
// the controller tells it every event, carries out the effects it answers and reports their
// outcomes back as events. The server says when its last request ends; a poll every
// requestPollInterval is the fallback for a server that cannot.
//
// Threads: main thread only, like the model. The feed request, staging and the
// replacement run on worker threads of the controller and report back through the
// executor; nothing here ever blocks the main thread but a modal dialog. Destroying the
// controller asks running work to stop and waits for it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "interface/app_updates.h"
#include "interface/toolkit.h"
#include "interface/update_menu_section.h"
#include "interface/update_phase_table.h"
#include "model/bridge_model.h"
#include "platform/main_thread_executor.h"
#include "platform/thread_group.h"
#include "platform/user_defaults.h"
#include "update/bridge_update_backend.h"
#include "update/bridge_update_phase.h"

namespace mevaro {

class BridgeUpdateController final : public AppUpdates,
                                     public UpdateMenuCommands,
                                     public std::enable_shared_from_this<BridgeUpdateController> {
 public:
  // The user-defaults keys, in the defaults the controller is given.
  static constexpr std::string_view automaticChecksKey = "BridgeAutomaticUpdateChecks";
  static constexpr std::string_view lastCheckKey = "BridgeLastUpdateCheck";
  static constexpr std::string_view foundUpdateKey = "BridgeFoundUpdate";
  static constexpr std::string_view welcomeShownKey = "BridgeWelcomeShown";
  // The build a new version was rolled back from; automatic checks do not offer it again.
  static constexpr std::string_view refusedBuildKey = "BridgeRefusedUpdateBuild";

  struct Options {
    // False in a build whose updates come with the system's packages: no welcome, no check,
    // no summary and no menu section.
    bool selfUpdate = true;
    // The toolkit for dialogs; all absent headless, where no dialog is ever shown.
    ModalAlerts* alerts = nullptr;
    Application* application = nullptr;
    Workspace* workspace = nullptr;
    // Draws the tray glyph of the welcome dialog; without it the dialog has no image.
    DrawnImageMaking* images = nullptr;
    // The wall clock lastCheck is read on.
    std::function<std::chrono::system_clock::time_point()> now = [] {
      return std::chrono::system_clock::now();
    };
    std::chrono::milliseconds tickInterval = BridgeUpdateSchedule::tickInterval;
    std::chrono::milliseconds requestPollInterval = BridgeUpdateSchedule::requestPollInterval;
    // Ends the application once the relaunch has started and the model has shut down.
    std::function<void()> terminate;
    // Headless: receives one line when an automatic check finds an update.
    std::function<void(const std::string&)> announce;
    // This process, which the relaunch waits for.
    std::int32_t processIdentifier = 0;
    std::string updateHost;        // empty: the build's update host
    std::string formattingLocale;  // empty: the system's
    std::string timeZoneID;        // empty: the system's
  };

  // Reads the keys; a version recorded as rolled back (update_finisher.h) is taken out of
  // the defaults, shown once (the phase, and an alert or an announced line at start) and not
  // offered again by automatic checks. A stored found update that does not decode or validate is
  // left absent (and nothing is written back).
  static std::shared_ptr<BridgeUpdateController> create(
      MainThreadExecutor& executor, UserDefaults defaults,
      std::shared_ptr<BridgeUpdateBackend> backend, Options options);
  ~BridgeUpdateController() override;
  BridgeUpdateController(const BridgeUpdateController&) = delete;
  BridgeUpdateController& operator=(const BridgeUpdateController&) = delete;

  // AppUpdates
  // Effective once: keeps the model, sweeps what an earlier update left behind (on a
  // worker), publishes the summary, shows the welcome once per user, checks when due and
  // arms the hourly tick.
  void start(const std::shared_ptr<BridgeModel>& model) override;
  Menu menuSection() override;
  void onChange(std::function<void()> handler) override;

  // UpdateMenuCommands
  void checkForUpdates() override { check(true); }
  // Sets, stores and publishes the choice; when enabled, checks if due.
  void setAutomaticChecks(bool enabled) override;
  // The offer dialog; "Install and restart" installs.
  void offerInstall(const BridgeUpdateManifest& manifest) override;
  // The failure dialog again, in the failed phase only.
  void showUpdateProblem() override;
  void openDownloadPage() override;

  // Does nothing while busy. Only a user-initiated check shows dialogs.
  void check(bool userInitiated);
  // The hourly tick: an automatic check when one is due.
  void checkIfDue();
  // Does nothing while busy.
  void install(const BridgeUpdateManifest& manifest);

  const BridgeUpdatePhase& phase() const { return phase_; }
  bool automaticChecksEnabled() const { return automaticChecksEnabled_; }
  std::optional<std::chrono::system_clock::time_point> lastCheck() const { return lastCheck_; }
  const std::optional<BridgeUpdateManifest>& foundUpdate() const { return foundUpdate_; }
  // What bridge.json reports of updates now.
  BridgeUpdateSummary summary() const;
  std::string downloadPageURL() const;

 private:
  BridgeUpdateController(MainThreadExecutor& executor, UserDefaults defaults,
                         std::shared_ptr<BridgeUpdateBackend> backend, Options options);

  // Moves the phase as the table says for `event` and carries out the step's effects.
  void dispatch(const UpdateEvent& event);
  void perform(UpdateEffect effect, const UpdateEvent& event);
  void setFoundUpdate(std::optional<BridgeUpdateManifest> manifest);
  void publishSummary();
  void announceChange();
  void armTick();
  void showWelcome();
  void recordCheck(const std::optional<BridgeUpdateManifest>& found);
  void fetchManifest(bool userInitiated);
  void stage();
  void handOver();
  // Waits for the server's last request: at once when none is in flight, else when the
  // server says so or the poll finds none.
  void awaitNoRequests();
  void pollRequests();
  void stopWaitingForRequests();
  bool requestsInFlight() const;
  void replace();
  void relaunch();
  void putBack(const std::string& reason);
  void setServerPaused(bool paused);
  // Shows `alert` in front; answers the button chosen, or nothing headless.
  std::optional<std::size_t> alert(const Alert& alert);
  void alertWithDownloadPage(const Alert& alert);
  // Runs `work` on a worker thread and `done` with its result on the main thread, while
  // the controller exists.
  template <typename Work, typename Done>
  void offMainThread(Work work, Done done);

  MainThreadExecutor& executor_;
  UserDefaults defaults_;
  std::shared_ptr<BridgeUpdateBackend> backend_;
  Options options_;

  BridgeUpdatePhase phase_;
  bool automaticChecksEnabled_ = false;
  std::optional<std::chrono::system_clock::time_point> lastCheck_;
  std::optional<BridgeUpdateManifest> foundUpdate_;
  std::optional<std::int64_t> refusedBuild_;
  std::optional<std::int64_t> announcedBuild_;
  std::weak_ptr<BridgeModel> model_;
  std::weak_ptr<BridgeModel::Server> pausedServer_;
  // While waiting for requests in flight: the server that says when its last one ended.
  std::weak_ptr<BridgeModel::Server> watchedServer_;
  // The update staged for installation, from Staged until it is discarded or relaunched.
  std::optional<StagedUpdate> staged_;
  bool started_ = false;
  bool tellRollBack_ = false;
  std::function<void()> changed_;

  std::stop_source stop_;
  ThreadGroup workers_;  // last: joined first
};

}  // namespace mevaro
