/*
 * Drives BridgeUpdateController on the harness's executor against a FakeUpdateBackend. The fake
 * counts fetches, stages, replaces, discards, put-backs and relaunches, and can be set to fail at
 * each step. A controller is created with Options and started on the model, then moved on by
 * check, checkIfDue, install or executor time. Tests then read its phase, its menu section, the
 * alerts shown and what it wrote to UserDefaults. make() fixes the clock and the process id, so
 * the daily schedule and the relaunch target are checked exactly, and one plain test covers
 * BridgeUpdateSchedule::isCheckDue alone.
 */
#include "interface/bridge_update_controller.h"

#include <gtest/gtest.h>

#include "interface/update_controller_harness.h"
#include "support/fake_update_backend.h"
#include "update/finish/update_finisher.h"

namespace mevaro {
namespace {

using namespace std::chrono_literals;
using Phase = BridgeUpdatePhase::Kind;
using Controller = BridgeUpdateController;
using testing::manifestOfBuild;

class BridgeUpdateControllerTest : public testing::UpdateControllerHarness {
 protected:
  // Releases any replacement held by holdReplace before the harness tears down.
  void TearDown() override {
    backend->releaseReplace();
    UpdateControllerHarness::TearDown();
  }

  // A controller over the test's defaults; `dialogs` false is the headless one.
  std::shared_ptr<Controller> make(bool dialogs = true) {
    // options(dialogs) comes from the harness. Only the clock, the announcement sink and the
    // process id are set here.
    Controller::Options o = options(dialogs);
    // The controller reads the time through this, so tests move wallNow to cross the daily
    // boundary or to set the clock back.
    o.now = [this] { return wallNow; };
    o.announce = [this](const std::string& line) { announced.push_back(line); };
    // The install test expects the relaunch to be asked for with exactly this id.
    o.processIdentifier = 4242;
    auto made = Controller::create(executor, defaults, backend, std::move(o));
    // Logs the phase kind at every change, giving the sequence the install test compares.
    made->onChange([this, raw = made.get()] { phases.push_back(raw->phase().kind); });
    return made;
  }
  // runPending lets the welcome dialog and any check started by start() run before the test looks.
  void startWith(bool dialogs = true) {
    controller = make(dialogs);
    controller->start(model);
    executor.runPending();
  }
  // Runs posted work until the controller is no longer busy.
  void settle() {
    // runUntil fails the test instead of hanging if the controller stays busy. runPending then
    // runs work posted as the controller left the busy phase.
    ASSERT_TRUE(executor.runUntil([this] { return !controller->phase().isBusy(); }));
    executor.runPending();
  }
  // Marks the welcome as seen, so start() shows no dialog.
  void seenTheWelcome() { ASSERT_TRUE(defaults.set(Controller::welcomeShownKey, true)); }

  // Settings are kept in a file in the harness's directory.
  UserDefaults defaults{dir.path() / "bridge.json"};
  std::shared_ptr<testing::FakeUpdateBackend> backend =
      std::make_shared<testing::FakeUpdateBackend>();
  // The fixed wall time the injected clock returns. Tests add to it and subtract from it.
  std::chrono::system_clock::time_point wallNow =
      std::chrono::system_clock::time_point(std::chrono::hours(480'000));
  std::vector<std::string> announced;
  std::vector<Phase> phases;
};

// A check is due when none was ever made, when 24 hours or more have passed, or when the last
// check lies after now. The boundary is inclusive: 24h - 1s is not due, and exactly 24h is.
TEST(BridgeUpdateScheduleTest, ACheckIsDueADayAfterTheLastOrWhenTheClockWentBack) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::hours(480'000));
  static const struct {
    const char* name;
    std::optional<std::chrono::system_clock::duration> sinceLast;
    bool due;
  } kCases[] = {
      {"never checked", std::nullopt, true},
      {"just now", 0s, false},
      {"23 hours ago", 23h, false},
      {"a second short of a day", 24h - 1s, false},
      {"a day ago", 24h, true},
      {"a week ago", 168h, true},
      {"a second in the future", -1s, true},
      {"a day in the future", -24h, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<std::chrono::system_clock::time_point> last;
    // sinceLast is subtracted, so a negative value puts the last check in the future.
    if (c.sinceLast) last = now - *c.sinceLast;
    EXPECT_EQ(BridgeUpdateSchedule::isCheckDue(last, now), c.due);
  }
}

// Answer 1 is the second button. It sets only the welcome-shown flag, leaves automatic checks
// unset and fetches nothing. Return is bound to accepting and Escape to declining. A second
// controller over the same defaults then shows no dialog.
TEST_F(BridgeUpdateControllerTest, TheWelcomeIsShownOnceAndNotNowChangesNothing) {
  alerts.answers = {1};  // Not now
  startWith();
  ASSERT_EQ(titles(), std::vector<std::string>{"Check for updates automatically?"});
  const Alert& welcome = alerts.shown.front();
  ASSERT_EQ(welcome.buttons.size(), 2u);
  EXPECT_EQ(welcome.buttons[0].title, "Check Automatically");
  EXPECT_EQ(welcome.buttons[0].key, AlertButton::Key::returnKey);
  EXPECT_EQ(welcome.buttons[1].title, "Not now");
  EXPECT_EQ(welcome.buttons[1].key, AlertButton::Key::escape);
  ASSERT_TRUE(welcome.accessory.has_value());
  EXPECT_DOUBLE_EQ(welcome.accessory->imageHeight, 22);
  EXPECT_DOUBLE_EQ(welcome.accessory->imageWidth, 30.8);
  // Declining writes no choice at all: object() finds no value under the key, not even a false
  // one.
  EXPECT_FALSE(defaults.object(Controller::automaticChecksKey).has_value());
  EXPECT_EQ(defaults.boolean(Controller::welcomeShownKey), true);
  EXPECT_EQ(backend->fetches(), 0);

  controller = make();
  controller->start(model);
  executor.runPending();
  EXPECT_EQ(alerts.shown.size(), 1u) << "the second start shows no welcome";
}

// start() is called twice, yet the leftover sweep runs only once, and on a thread other than the
// test's.
TEST_F(BridgeUpdateControllerTest, StartSweepsLeftoversOnceOffTheMainThread) {
  seenTheWelcome();
  startWith();
  controller->start(model);
  // The sweep runs on a worker, so the test waits until the backend records it.
  ASSERT_TRUE(executor.runUntil([this] { return !backend->sweepThreads().empty(); }));
  executor.runPending();
  const auto threads = backend->sweepThreads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(threads.front(), std::this_thread::get_id());
}

// Answer 0 accepts automatic checks, and with no previous check one runs at once. The feed offers
// the running build, so the verdict is up to date. The choice and the check time are then stored
// and published in the model's update summary.
TEST_F(BridgeUpdateControllerTest, AcceptingTheWelcomeChecksAtOnceAndPublishesTheChoice) {
  backend->feed = manifestOfBuild(10);  // the running build
  alerts.answers = {0};
  startWith();
  settle();
  EXPECT_EQ(backend->fetches(), 1);
  EXPECT_EQ(controller->phase().kind, Phase::upToDate);
  EXPECT_EQ(defaults.boolean(Controller::automaticChecksKey), true);
  EXPECT_EQ(defaults.date(Controller::lastCheckKey), wallNow);
  ASSERT_TRUE(model->updateSummary().has_value());
  EXPECT_TRUE(model->updateSummary()->automaticChecks);
  EXPECT_EQ(model->updateSummary()->lastCheck, wallNow);
  EXPECT_EQ(titles(), std::vector<std::string>{"Check for updates automatically?"})
      << "an automatic check opens no dialog";
}

// The last check is 23 hours old, so start() fetches nothing. One hour later it is exactly a day
// old, and checkIfDue fetches. A second call right after is not due. Setting the clock back two
// hours puts the stored check an hour in the future, which counts as due. With automatic checks
// off, even 48 more hours fetch nothing.
TEST_F(BridgeUpdateControllerTest, TheHourlyTickChecksOnlyWhenADayHasPassed) {
  seenTheWelcome();
  ASSERT_TRUE(defaults.set(Controller::automaticChecksKey, true));
  ASSERT_TRUE(defaults.setDate(Controller::lastCheckKey, wallNow - 23h));
  backend->feed = manifestOfBuild(10);
  startWith();
  EXPECT_EQ(backend->fetches(), 0);

  wallNow += 1h;
  controller->checkIfDue();
  settle();
  EXPECT_EQ(backend->fetches(), 1);
  EXPECT_EQ(controller->lastCheck(), wallNow);

  controller->checkIfDue();
  EXPECT_EQ(backend->fetches(), 1) << "checked just now";

  wallNow -= 2h;  // the clock was set back: the last check lies in the future
  controller->checkIfDue();
  settle();
  EXPECT_EQ(backend->fetches(), 2);

  controller->setAutomaticChecks(false);
  wallNow += 48h;
  controller->checkIfDue();
  EXPECT_EQ(backend->fetches(), 2) << "off: no automatic check";
}

// Between checks the controller sleeps: its one wake-up ahead is the hourly tick, after a
// check found nothing as after one that failed, and nothing runs meanwhile.
TEST_F(BridgeUpdateControllerTest, IdleBetweenChecksOnlyTheHourlyTickIsArmed) {
  // The last check is an hour old, so start() runs no check. Only the leftover sweep runs on a
  // worker, and it is awaited below.
  seenTheWelcome();
  ASSERT_TRUE(defaults.set(Controller::automaticChecksKey, true));
  ASSERT_TRUE(defaults.setDate(Controller::lastCheckKey, wallNow - 1h));
  backend->feed = manifestOfBuild(10);
  startWith();
  ASSERT_TRUE(executor.runUntil([this] { return !backend->sweepThreads().empty(); }));
  // After 30ms have drained what the workers posted, exactly one timer must remain. A further
  // 100ms must then run no task, judged by the executor's count of tasks run.
  const auto idle = [this] {
    executor.runUntil([] { return false; }, 30ms);  // what the workers posted last
    EXPECT_EQ(executor.timersPending(), 1u);
    const auto ran = executor.ran();
    executor.runUntil([] { return false; }, 100ms);
    EXPECT_EQ(executor.ran(), ran) << "woke while idle";
  };
  idle();
  // check(false) opens no dialog. The idle state must hold after an up-to-date verdict and again
  // after a network failure.
  controller->check(false);
  settle();
  EXPECT_EQ(controller->phase().kind, Phase::upToDate);
  idle();
  backend->feed = makeUnexpected(BridgeUpdateError::network("offline"));
  controller->check(false);
  settle();
  EXPECT_EQ(controller->phase().kind, Phase::failed);
  idle();
  EXPECT_EQ(backend->fetches(), 2);
}

// The last check is 25 hours old, so start() checks at once. The 404 makes the phase failed with
// that error's description, shows no alert, and keeps both lastCheck and the stored update. Since
// lastCheck did not move, checkIfDue is still due and fetches again.
TEST_F(BridgeUpdateControllerTest, AFailedAutomaticCheckKeepsLastCheckAndIsTriedAgain) {
  seenTheWelcome();
  ASSERT_TRUE(defaults.set(Controller::automaticChecksKey, true));
  const auto before = wallNow - 25h;
  ASSERT_TRUE(defaults.setDate(Controller::lastCheckKey, before));
  ASSERT_TRUE(defaults.setData(Controller::foundUpdateKey, manifestOfBuild(11).encode()));
  backend->feed = makeUnexpected(BridgeUpdateError::httpStatus(404));
  startWith();
  settle();
  EXPECT_EQ(controller->phase().kind, Phase::failed);
  EXPECT_EQ(controller->phase().message, BridgeUpdateError::httpStatus(404).errorDescription());
  EXPECT_TRUE(alerts.shown.empty());
  EXPECT_EQ(controller->lastCheck(), before);
  EXPECT_EQ(controller->foundUpdate(), manifestOfBuild(11)) << "a failed check keeps it";

  controller->checkIfDue();
  settle();
  EXPECT_EQ(backend->fetches(), 2);

  // The problem can still be shown on request, as a two-button alert.
  controller->showUpdateProblem();
  ASSERT_EQ(titles(), std::vector<std::string>{"The update was not installed"});
  EXPECT_EQ(alerts.shown[0].buttons.size(), 2u);
}

// Each verdict of a check, asked for by the user and automatic.
TEST_F(BridgeUpdateControllerTest, EveryVerdictSetsThePhaseStoresTheUpdateAndTellsOnlyTheUser) {
  // Each verdict is run once as a user check and once as an automatic check. Builds 10, 11 and 12
  // (the last needing system 2.40) give up to date, available and needs a newer system. Up to date
  // clears the stored update, while the other two store it. Only the third reports a required
  // system version, and only user checks show an alert.
  static const struct {
    const char* name;
    std::int64_t build;
    const char* minimumSystem;
    Phase phase;
    const char* title;  // for a user-initiated check
    bool stored;
    std::optional<std::string> required;
  } kCases[] = {
      {"up to date", 10, "2.17", Phase::upToDate, "Mevaro CLI Bridge is up to date", false, {}},
      {"available", 11, "2.17", Phase::available, "Version 1.11 is available", true, {}},
      {"needs a newer system", 12, "2.40", Phase::requiresNewerSystem,
       "Version 1.12 needs a newer system", true, "2.40"},
  };
  seenTheWelcome();
  startWith();
  for (const auto& c : kCases) {
    for (const bool user : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (user ? ", asked for" : ", automatic"));
      // Build 99 is stored before each run, so that clearing or replacing it is visible.
      ASSERT_TRUE(defaults.setData(Controller::foundUpdateKey, manifestOfBuild(99).encode()));
      backend->feed = manifestOfBuild(c.build, c.minimumSystem);
      alerts.shown.clear();
      // Answer 1 declines any offer, so nothing is staged by any case.
      alerts.answers = {1};  // Later
      controller->check(user);
      // The phase turns to checking inside check() itself, before any posted work runs.
      EXPECT_EQ(controller->phase().kind, Phase::checking);
      settle();
      EXPECT_EQ(controller->phase().kind, c.phase);
      EXPECT_EQ(defaults.data(Controller::foundUpdateKey).has_value(), c.stored);
      ASSERT_TRUE(model->updateSummary().has_value());
      EXPECT_EQ(model->updateSummary()->availableVersion.has_value(), c.stored);
      EXPECT_EQ(model->updateSummary()->requiredSystemVersion, c.required);
      if (user) {
        EXPECT_EQ(titles(), std::vector<std::string>{c.title});
      } else {
        EXPECT_TRUE(alerts.shown.empty());
      }
    }
  }
  EXPECT_EQ(backend->stages(), 0) << "Later installs nothing";
}

TEST_F(BridgeUpdateControllerTest, AStoredUpdateThatNoLongerValidatesIsDropped) {
  // This manifest's download URL points at another host. foundUpdate reports none, but the stored
  // bytes stay as they were.
  auto foreign = manifestOfBuild(11);
  foreign.url = *WebURL::parse("https://elsewhere.example.org/MevaroCLIBridge-11.squashfs");
  ASSERT_TRUE(defaults.setData(Controller::foundUpdateKey, foreign.encode()));
  EXPECT_FALSE(make()->foundUpdate().has_value());
  EXPECT_TRUE(defaults.data(Controller::foundUpdateKey).has_value()) << "nothing written back";

  // Data that does not decode is likewise reported as no update.
  ASSERT_TRUE(defaults.setData(Controller::foundUpdateKey, "{not json"));
  EXPECT_FALSE(make()->foundUpdate().has_value());

  // A valid stored update is restored at construction. It leaves the phase idle and shows up only
  // as the summary's available version.
  ASSERT_TRUE(defaults.setData(Controller::foundUpdateKey, manifestOfBuild(11).encode()));
  seenTheWelcome();
  startWith();
  EXPECT_EQ(controller->foundUpdate(), manifestOfBuild(11));
  EXPECT_EQ(controller->phase().kind, Phase::idle) << "shown only in the summary";
  EXPECT_EQ(model->updateSummary()->availableVersion, "1.11");
}

// One request is in flight, so after the user accepts, the controller downloads, pauses the server
// and waits. While it is busy, another check and another install are ignored. When inFlight drops
// to zero, a poll moves on: the bundle is replaced and the relaunch is asked for with id 4242.
// Nothing is discarded, the model drops its server, and the process ends once.
TEST_F(BridgeUpdateControllerTest, InstallWaitsForRequestsInFlightThenReplacesAndRelaunches) {
  seenTheWelcome();
  startWith();
  server().inFlight = 1;  // an analysis runs
  alerts.answers = {0};   // Install and restart
  controller->check(true);
  ASSERT_TRUE(
      executor.runUntil([this] { return controller->phase().kind == Phase::waitingForRequests; }));
  const Alert& offer = alerts.shown.back();
  EXPECT_EQ(offer.informativeText,
            "You have " + BridgeModel::version() + ". The bridge downloads the update from " +
                std::string(updateHost()) +
                ", checks that it is signed by the Mevaro developer, replaces itself and starts "
                "again.");
  EXPECT_TRUE(server().paused());
  EXPECT_EQ(controller->menuSection().front().title,
            "Version 1.11 installs when the current analysis finishes");
  // Both calls arrive while the controller is busy. The counts below show that neither one started
  // anything.
  controller->check(true);
  controller->install(manifestOfBuild(11));
  EXPECT_EQ(backend->fetches(), 1) << "busy: no second check";
  EXPECT_EQ(backend->stages(), 1) << "busy: no second installation";
  // Still waiting after many polls.
  executor.runUntil([] { return false; }, 30ms);
  EXPECT_EQ(controller->phase().kind, Phase::waitingForRequests);
  EXPECT_EQ(backend->replaces(), 0);

  server().inFlight = 0;
  ASSERT_TRUE(executor.runUntil([this] { return terminations == 1; }));
  EXPECT_EQ(backend->replaces(), 1);
  EXPECT_TRUE(backend->discarded().empty())
      << "the relaunch keeps the old bundle until the new one runs";
  EXPECT_EQ(backend->relaunches(), std::vector<std::int32_t>{4242});
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(model->server(), nullptr) << "the model shut down";
  // The full phase sequence from the onChange hook, ending in installing.
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::checking, Phase::available, Phase::downloading,
                                        Phase::waitingForRequests, Phase::installing}));
}

// The poll is the fallback: the server says when its last request has ended, and the
// installation goes on at once, not up to a poll interval later.
TEST_F(BridgeUpdateControllerTest, TheServerSaysWhenTheLastRequestEndsAndTheInstallationGoesOn) {
  // With a one-hour poll interval, only the server's drained notice can move the installation on
  // within the two seconds allowed below.
  seenTheWelcome();
  Controller::Options o = options();
  o.requestPollInterval = 1h;
  controller = Controller::create(executor, defaults, backend, std::move(o));
  controller->start(model);
  server().inFlight = 2;
  controller->install(manifestOfBuild(11));
  ASSERT_TRUE(
      executor.runUntil([this] { return controller->phase().kind == Phase::waitingForRequests; }));
  ASSERT_TRUE(server().drainedHandlerSet());

  // A notice while a request is still in flight (one of two ended earlier) changes nothing.
  server().announceDrained();
  executor.runUntil([] { return false; }, 20ms);
  EXPECT_EQ(controller->phase().kind, Phase::waitingForRequests);

  server().inFlight = 0;
  server().announceDrained();  // from a thread of the server, as the real one does
  ASSERT_TRUE(executor.runUntil([this] { return terminations == 1; }, 2s));
  EXPECT_EQ(backend->replaces(), 1);
  // Once installing, the controller has removed its drained handler from the server.
  EXPECT_FALSE(server().drainedHandlerSet()) << "no longer listened to once installing";
}

// holdReplace keeps the replacement unfinished, so the controller stays in installing. Neither
// check(true) nor checkIfDue fetches, and the menu names the version being installed. Releasing
// the replacement lets the process end.
TEST_F(BridgeUpdateControllerTest, ACheckDuringTheReplacementDoesNothing) {
  seenTheWelcome();
  startWith();
  backend->holdReplace();
  controller->install(manifestOfBuild(11));
  ASSERT_TRUE(executor.runUntil([this] { return backend->replaces() == 1; }));
  EXPECT_EQ(controller->phase().kind, Phase::installing);
  controller->check(true);
  controller->checkIfDue();
  EXPECT_EQ(backend->fetches(), 0);
  EXPECT_EQ(controller->menuSection().front().title, "Installing version 1.11…");
  backend->releaseReplace();
  ASSERT_TRUE(executor.runUntil([this] { return terminations == 1; }));
}

// Every way out of an installation that does not end the process: its phase, its dialog,
// the staged update discarded and the server unpaused (or never paused).
TEST_F(BridgeUpdateControllerTest, EveryFailedInstallationLeavesTheBridgeRunningAsItWas) {
  // Each case picks one failure in the fake backend. Unset fields take the defaults below: a plain
  // failure with the generic title, the server never paused, and nothing discarded or put back.
  struct Case {
    const char* name;
    std::optional<BridgeUpdateFailure> stageFailure = {};
    bool replaceable = true;
    std::optional<BridgeUpdateError> replaceFailure = {};
    bool relaunchFails = false;
    bool putBackFails = false;
    bool moveFails = false;
    Phase phase = Phase::failed;
    const char* title = "The update was not installed";
    bool paused = false;  // the server was paused meanwhile
    int discards = 0;
    int putBacks = 0;
    // A fragment the first alert's text must contain. The empty default matches any text.
    const char* says = "";  // in the alert's text
  };
  const Case kCases[] = {
      {.name = "staging fails",
       .stageFailure = BridgeUpdateError::simple(BridgeUpdateError::Kind::checksumMismatch)},
      {.name = "disk full while staging",
       .stageFailure =
           BridgeSystemError{std::make_error_code(std::errc::no_space_on_device), "/work/x"}},
      {.name = "the replacement fails",
       .replaceFailure = BridgeUpdateError::installFailed("Permission denied"),
       .paused = true,
       .discards = 1},
      {.name = "the relaunch cannot start: the old bundle goes back",
       .relaunchFails = true,
       .paused = true,
       .discards = 1,
       .putBacks = 1,
       .says = "The bridge could not restart into version 1.11: "},
      {.name = "the relaunch cannot start and the old bundle cannot go back",
       .relaunchFails = true,
       .putBackFails = true,
       .phase = Phase::installedPendingRestart,
       .title = "Version 1.11 is installed \u2013 reopen the bridge",
       .paused = true,
       .discards = 1,
       .putBacks = 1,
       .says = "The bridge could not restart into version 1.11: "},
      {.name = "handed over",
       .replaceable = false,
       .phase = Phase::available,
       .title = "Finish the update in a terminal",
       .discards = 1},
      {.name = "the hand-over cannot move the image",
       .replaceable = false,
       .moveFails = true,
       .discards = 1},
  };
  seenTheWelcome();
  startWith();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each case, used by the controller built below, so all counts start at zero.
    backend = std::make_shared<testing::FakeUpdateBackend>();
    backend->stageFailure = c.stageFailure;
    backend->replaceable = c.replaceable;
    if (c.replaceFailure) backend->replaceAnswer = makeUnexpected(*c.replaceFailure);
    if (c.relaunchFails) {
      backend->relaunchAnswer = makeUnexpected(BridgeSystemError{
          std::make_error_code(std::errc::resource_unavailable_try_again), "/usr/bin/setsid"});
    }
    if (c.putBackFails)
      backend->putBackAnswer = makeUnexpected(BridgeUpdateError::installFailed("Busy"));
    if (c.moveFails) {
      backend->keepAnswer = makeUnexpected(
          BridgeSystemError{std::make_error_code(std::errc::read_only_file_system), "/home/u"});
    }
    controller = make();
    controller->start(model);
    alerts.shown.clear();
    workspace.files.clear();
    // Pause changes are counted from here. A case that paused must show two (pause and resume),
    // and a failure while staging must show none.
    const int pauses = server().pauseChanges;
    controller->install(manifestOfBuild(11));
    settle();
    EXPECT_EQ(controller->phase().kind, c.phase);
    EXPECT_EQ(titles(), std::vector<std::string>{c.title});
    if (!alerts.shown.empty()) {
      EXPECT_NE(alerts.shown[0].informativeText.find(c.says), std::string::npos)
          << alerts.shown[0].informativeText;
    }
    EXPECT_EQ(backend->putBacks(), c.putBacks);
    // Every case ends with the server unpaused, the process still running and the model still
    // holding its server.
    EXPECT_FALSE(server().paused());
    EXPECT_EQ(server().pauseChanges - pauses, c.paused ? 2 : 0);
    EXPECT_EQ(static_cast<int>(backend->discarded().size()), c.discards);
    EXPECT_EQ(terminations, 0);
    EXPECT_NE(model->server(), nullptr);
    // The hand-over leaves the update available and moves the image into the user's Downloads
    // folder. The alert's text then gives the install command to run from the terminal.
    if (c.phase == Phase::available) {
      EXPECT_EQ(workspace.files, std::vector<std::filesystem::path>{
                                     "/home/u/Downloads/MevaroCLIBridge-11.squashfs"});
      EXPECT_NE(alerts.shown[0].informativeText.find(
                    "'/home/u/Downloads/MevaroCLIBridge-11/mevaro-bridge' --install"),
                std::string::npos)
          << alerts.shown[0].informativeText;
    }
  }
}

// A rolled-back version is told once: constructing the controller removes the key, and start()
// shows the line as an alert and in the menu section. Automatic checks then treat that version as
// nothing new, in this run and in the next, with no second alert. A check asked for by the user
// still offers it.
TEST_F(BridgeUpdateControllerTest, AVersionPutBackIsToldOnceAndOfferedAgainOnlyOnRequest) {
  seenTheWelcome();
  ASSERT_TRUE(defaults.set(Controller::automaticChecksKey, true));
  ASSERT_TRUE(defaults.setDate(Controller::lastCheckKey, wallNow));
  ASSERT_TRUE(defaults.set(kRolledBackUpdateKey, {{"version", "1.11"}, {"build", 11}}));
  controller = make();
  EXPECT_FALSE(defaults.object(kRolledBackUpdateKey).has_value()) << "told once";
  controller->start(model);
  executor.runPending();
  const std::string line = "Version 1.11 could not start and was removed; version " +
                           BridgeModel::version() + " keeps running";
  EXPECT_EQ(titles(), std::vector<std::string>{line});
  EXPECT_EQ(controller->menuSection().front().title, line);

  wallNow += 25h;
  controller->checkIfDue();
  settle();
  EXPECT_EQ(controller->phase().kind, Phase::upToDate) << "not offered again by itself";

  controller = make();  // the next run remembers it too
  controller->start(model);
  wallNow += 25h;
  controller->checkIfDue();
  settle();
  EXPECT_EQ(controller->phase().kind, Phase::upToDate);
  EXPECT_EQ(alerts.shown.size(), 1u);

  // Answer 1 declines, so the offer is seen but nothing installs.
  alerts.answers = {1};
  controller->check(true);
  settle();
  EXPECT_EQ(controller->phase().kind, Phase::available) << "the user may still ask for it";
}

// With dialogs off, automatic checks on and no last check, start() checks at once. The found
// update is announced through the announce sink with the download page and published in the
// summary, and the welcome flag stays unset. A day later the same update is found again but is not
// announced again, and nothing is staged.
TEST_F(BridgeUpdateControllerTest, HeadlessAnnouncesAFoundUpdateOnceAndShowsNothing) {
  ASSERT_TRUE(defaults.set(Controller::automaticChecksKey, true));
  startWith(false);
  settle();
  EXPECT_EQ(controller->phase().kind, Phase::available);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0],
            "mevaro-bridge: version 1.11 is available: " + controller->downloadPageURL());
  EXPECT_EQ(model->updateSummary()->availableVersion, "1.11");
  EXPECT_FALSE(defaults.object(Controller::welcomeShownKey).has_value())
      << "the welcome waits for a desktop";

  wallNow += 25h;
  controller->checkIfDue();
  settle();
  EXPECT_EQ(announced.size(), 1u);
  EXPECT_EQ(backend->stages(), 0) << "headless never installs by itself";
}

TEST_F(BridgeUpdateControllerTest,
       ABuildWithoutSelfUpdateChecksNothingAndSaysWhereUpdatesComeFrom) {
  ASSERT_TRUE(defaults.set(Controller::automaticChecksKey, true));
  // Default-constructed options rather than the harness's, with only alerts and application
  // supplied. With selfUpdate false, no fetch, stage, sweep, welcome or summary follows, and the
  // menu section is a single text line.
  Controller::Options o;
  o.selfUpdate = false;
  o.alerts = &alerts;
  o.application = &application;
  controller = Controller::create(executor, defaults, backend, std::move(o));
  controller->start(model);
  controller->check(true);
  controller->install(manifestOfBuild(11));
  executor.runPending();
  EXPECT_EQ(backend->fetches(), 0);
  EXPECT_EQ(backend->stages(), 0);
  EXPECT_TRUE(backend->sweepThreads().empty());
  EXPECT_TRUE(alerts.shown.empty()) << "no welcome";
  const Menu section = controller->menuSection();
  ASSERT_EQ(section.size(), 1u);
  EXPECT_EQ(section[0].kind, MenuItem::Kind::text);
  EXPECT_EQ(section[0].title, "Updates come with the system's packages");
  EXPECT_FALSE(model->updateSummary().has_value());
}

}  // namespace
}  // namespace mevaro
