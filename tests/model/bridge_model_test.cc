/*
 * Tests BridgeModel using fakes. SurveyRunner supplies tool statuses and can hold a survey open,
 * and ServerRecorder builds fake servers while recording their tokens and task registries.
 * PumpedExecutor plays the main thread and runs posted work only while a test pumps it. Each test
 * builds a model with makeModel, calls start(), and pumps with settle() until the server has left
 * the starting state and no survey runs. Results are then checked through the model's accessors
 * and the bridge.json it publishes into the temporary directory.
 */
#include "model/bridge_model.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "analysis/process_runner.h"
#include "analysis/running_analysis_processes.h"
#include "support/model_fakes.h"
#include "support/pumped_executor.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

using testing::ServerRecorder;
using testing::SurveyRunner;

using namespace std::chrono_literals;
using Kind = BridgeModel::ServerState::Kind;

// Claude Code usable, Codex not signed in, Antigravity missing, the local command ready.
std::vector<BridgeToolStatus> mixedStatuses() {
  BridgeToolStatus claude{AnalysisTool::claude, "/usr/bin/claude", "2.0", true, "x", {}};
  BridgeToolStatus codex{AnalysisTool::codex, "/usr/bin/codex", "1.0", false, "y", {}};
  // No path, version or sign-in state: the tool is absent.
  BridgeToolStatus agy{AnalysisTool::antigravity, {}, {}, {}, {}, {}};
  BridgeToolStatus local{AnalysisTool::localCommand,           "/opt/llm", {}, {}, {},
                         BridgeLocalCommandAvailability::ready};
  return {claude, codex, agy, local};
}

nlohmann::json readJSON(const std::filesystem::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in, nullptr, false);
}

class BridgeModelTest : public ::testing::Test {
 protected:
  // Every test's first survey returns these four statuses unless the test replaces them.
  void SetUp() override { runner->setStatuses(mixedStatuses()); }
  // A held survey would keep the model's destructor waiting.
  void TearDown() override {
    // Releasing first lets a held survey finish, so destroying the model does not wait on it.
    runner->release();
    model.reset();
  }

  std::filesystem::path descriptorFile() const { return dir.path() / "container" / "bridge.json"; }

  BridgeModel::Options options() {
    BridgeModel::Options o;
    o.makeServer = servers.factory();
    // The same own.json later backs the local command store in makeModel, so language settings and
    // local command keys share one domain.
    o.ownDefaults = UserDefaults(dir.path() / "own.json");
    o.loginItem = LoginItem(dir.path() / "autostart" / "bridge.desktop", "/usr/bin/mevaro-bridge");
    // Instead of ending processes, the grace period is recorded in seconds for the shutdown test
    // to check.
    o.terminateAllProcesses = [this](std::chrono::duration<double> grace) {
      terminations.push_back(grace.count());
    };
    // Tests deliver language notices themselves by calling interfaceLanguageChanged().
    o.listenForLanguageChanges = false;
    return o;
  }

  void makeModel(std::optional<std::filesystem::path> file, BridgeModel::Options o) {
    auto made = BridgeModel::create(executor, runner, BridgeDescriptorStore(std::move(file)),
                                    BridgeLocalCommandStore(UserDefaults(dir.path() / "own.json")),
                                    std::move(o));
    ASSERT_TRUE(made.has_value());
    model = std::move(*made);
    // changes counts observer notifications, so a test can tell whether the menu would be redrawn.
    model->addObserver([this] { ++changes; });
  }
  void makeModel() { makeModel(descriptorFile(), options()); }

  // Runs the main thread until the start has settled and no survey runs.
  bool settle() {
    return executor.runUntil([this] {
      // Both conditions are needed: listening alone can be reached while the survey that leads to
      // publication is still running.
      return model->serverState().kind != Kind::starting && !model->isRefreshingTools();
    });
  }

  testing::TempDir dir;
  testing::PumpedExecutor executor;
  std::shared_ptr<SurveyRunner> runner = std::make_shared<SurveyRunner>();
  ServerRecorder servers;
  std::vector<double> terminations;
  std::shared_ptr<BridgeModel> model;  // after the executor: destroyed first
  int changes = 0;
};

TEST_F(BridgeModelTest, StartListensSurveysAndPublishesTheDescriptor) {
  makeModel();
  // Creation alone neither listens nor writes the descriptor; both wait for start().
  EXPECT_EQ(model->serverState(), BridgeModel::ServerState::starting());
  EXPECT_FALSE(std::filesystem::exists(descriptorFile()));
  model->start();
  ASSERT_TRUE(settle());

  EXPECT_EQ(model->serverState(), BridgeModel::ServerState::listening(48123));
  EXPECT_EQ(model->toolStatuses(), mixedStatuses());
  EXPECT_TRUE(model->hasPublished());
  EXPECT_EQ(model->descriptorError(), std::nullopt);
  // Exactly one server was made, and it was handed the model's own token.
  ASSERT_EQ(servers.tokens, std::vector<std::string>{model->token()});
  EXPECT_EQ(servers.registries.front(), model->activeTasks());
  EXPECT_GT(changes, 0);

  const auto object = readJSON(descriptorFile());
  ASSERT_FALSE(object.is_discarded());
  EXPECT_EQ(object["port"], 48123);
  EXPECT_EQ(object["token"], model->token());
  EXPECT_EQ(object["schemaVersion"], 1);
  EXPECT_EQ(object["bridgeVersion"], BridgeModel::version());
  EXPECT_EQ(object["processIdentifier"], getpid());
  // Only usable tools are listed: Claude Code is signed in and the local command is ready. Codex
  // is not signed in and Antigravity is absent.
  EXPECT_EQ(object["availableTools"], nlohmann::json::parse(R"(["claude", "local"])"));
  EXPECT_TRUE(object.contains("processStartedAt"));
  // No update summary has been set, so the key is omitted rather than written as null.
  EXPECT_FALSE(object.contains("updates"));
}

TEST_F(BridgeModelTest, TokenAndVersionText) {
  auto first = BridgeModel::makeToken();
  auto second = BridgeModel::makeToken();
  ASSERT_TRUE(first.has_value() && second.has_value());
  // 64 lowercase hexadecimal characters, and two calls give different tokens.
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(BridgeModel::version(), "1.0.0 (1)");
}

TEST_F(BridgeModelTest, ABusyPreferredPortGivesAnotherPortWhichTheDescriptorNames) {
  const int blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(blocker, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the kernel pick a free loopback port. listen() keeps it occupied, and
  // getsockname() reads back which port it is.
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  ASSERT_EQ(getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t busy = ntohs(address.sin_port);

  auto o = options();
  o.makeServer = nullptr;  // the real loopback server
  o.preferredPort = busy;
  makeModel(descriptorFile(), std::move(o));
  model->start();
  ASSERT_TRUE(settle());
  ASSERT_EQ(model->serverState().kind, Kind::listening);
  // The model falls back to another port, and the descriptor names the port actually used rather
  // than the preferred one.
  EXPECT_NE(model->serverState().port, busy);
  EXPECT_NE(model->serverState().port, 0);
  EXPECT_EQ(readJSON(descriptorFile())["port"], model->serverState().port);

  model->shutDown();
  EXPECT_FALSE(std::filesystem::exists(descriptorFile()));
  close(blocker);
}

TEST_F(BridgeModelTest, AFailedStartWritesNothingAndARetryStartsAgainWithTheSameToken) {
  // Each start takes the next result in turn: the first start fails with address_in_use, and the
  // retry gets port 50001.
  servers.results = {makeUnexpected(std::make_error_code(std::errc::address_in_use)),
                     std::uint16_t{50001}};
  makeModel();
  model->start();
  ASSERT_TRUE(settle());
  EXPECT_EQ(model->serverState(), BridgeModel::ServerState::failed(
                                      std::make_error_code(std::errc::address_in_use).message()));
  // No survey runs after a failed start, and nothing is published.
  EXPECT_EQ(runner->surveys(), 0);
  EXPECT_FALSE(std::filesystem::exists(descriptorFile()));

  model->retryStart();
  EXPECT_EQ(model->serverState(), BridgeModel::ServerState::starting());
  // made[0] is the server from the failed start. retryStart() stops it and clears server() at
  // once, before any pumping.
  EXPECT_EQ(servers.made[0]->stops, 1) << "the old server is closed";
  EXPECT_EQ(model->server(), nullptr);
  ASSERT_TRUE(settle()) << "the retry starts again by itself";
  EXPECT_EQ(model->serverState(), BridgeModel::ServerState::listening(50001));
  ASSERT_EQ(servers.tokens.size(), 2u);
  // A restart reuses the token instead of making a new one.
  EXPECT_EQ(servers.tokens[0], servers.tokens[1]);
  EXPECT_EQ(readJSON(descriptorFile())["port"], 50001);
}

TEST_F(BridgeModelTest, AStartOvertakenByARetryIsDropped) {
  servers.results = {std::uint16_t{50001}, std::uint16_t{50002}};
  makeModel();
  model->start();
  // Two starts are now outstanding, and both fake servers will report success.
  model->retryStart();  // before the first start has reported back; it posts the next start
  ASSERT_TRUE(settle());
  // Extra pumping gives any late report from the first start time to arrive. The state must still
  // name 50002, showing the overtaken result is ignored.
  executor.runUntil([] { return false; }, 50ms);
  EXPECT_EQ(model->serverState(), BridgeModel::ServerState::listening(50002));
  EXPECT_EQ(readJSON(descriptorFile())["port"], 50002);
}

TEST_F(BridgeModelTest, RequestsDuringASurveyFoldIntoOneMoreRun) {
  makeModel();
  // Holding keeps the first survey running, so the following requests arrive while it is busy.
  runner->hold();
  model->start();
  ASSERT_TRUE(executor.runUntil([&] { return runner->surveys() == 1; }));

  BridgeLocalCommandConfiguration configuration;
  configuration.executablePath = "  /opt/llm  ";
  configuration.isEnabled = true;
  model->saveLocalCommand(configuration);
  EXPECT_EQ(model->localCommand().executablePath, "/opt/llm") << "read back from the store";
  // The save's refresh and the two refreshTools calls below all arrive during the held survey.
  executor.runPending();  // the refresh it posted folds into the running survey
  model->refreshTools();
  model->refreshTools();
  EXPECT_EQ(runner->surveys(), 1);
  // Publication waits for a survey to finish, so nothing is written yet.
  EXPECT_FALSE(std::filesystem::exists(descriptorFile()));

  runner->release();
  ASSERT_TRUE(settle());
  executor.runUntil([] { return false; }, 50ms);
  // Three requests during one run produce exactly one repeat, and the two runs never overlap.
  EXPECT_EQ(runner->surveys(), 2) << "the running survey repeats once";
  EXPECT_EQ(runner->maxConcurrent(), 1);
  EXPECT_TRUE(std::filesystem::exists(descriptorFile()));
}

TEST_F(BridgeModelTest, UpdateSummaryChangesRepublishOnlyAfterTheFirstPublication) {
  const BridgeUpdateSummary summary{true, std::nullopt, "1.1.0", std::nullopt};
  makeModel();
  runner->hold();
  model->start();
  ASSERT_TRUE(executor.runUntil([&] { return runner->surveys() == 1; }));
  // Set before the first publication, the summary is not written on its own but goes into that
  // first publication.
  model->setUpdateSummary(summary);
  EXPECT_FALSE(std::filesystem::exists(descriptorFile())) << "nothing before the first publication";
  runner->release();
  ASSERT_TRUE(settle());
  EXPECT_EQ(readJSON(descriptorFile())["updates"]["availableVersion"], "1.1.0");

  // Removing the file makes any later write visible by its reappearance.
  std::filesystem::remove(descriptorFile());
  model->setUpdateSummary(summary);
  EXPECT_FALSE(std::filesystem::exists(descriptorFile())) << "an equal summary writes nothing";
  model->setUpdateSummary(BridgeUpdateSummary{false, std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(readJSON(descriptorFile())["updates"],
            nlohmann::json::parse(R"({"automaticChecks":false})"));
  model->setUpdateSummary(std::nullopt);
  // Clearing the summary republishes without the updates key.
  EXPECT_FALSE(readJSON(descriptorFile()).contains("updates"));
}

TEST_F(BridgeModelTest, PublishingFailuresAreShownAndClearedByTheNextSuccess) {
  // With no container path, publishing fails with containerUnavailable.
  makeModel(std::nullopt, options());
  model->start();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(model->descriptorError().has_value());
  EXPECT_EQ(
      *model->descriptorError(),
      BridgeModelError(BridgeDescriptorSaveError(BridgeDescriptorError::containerUnavailable())));
  EXPECT_EQ(userMessage(*model->descriptorError()),
            "Could not publish the bridge for Mevaro: The folder shared with Mevaro could not be "
            "found.");
  // Kept as an error and worded when shown: a later language change reaches the message.
  UserDefaults shared = UserDefaults::sharedGroup();
  ASSERT_TRUE(shared.set("mevaroInterfaceLanguage", "cs"));
  EXPECT_EQ(userMessage(*model->descriptorError()),
            "Most se nepodařilo zveřejnit pro Mevaro: Složku sdílenou s Mevaro se nepodařilo "
            "najít.");
  // Removed again so later tests start without a language code.
  ASSERT_TRUE(shared.remove("mevaroInterfaceLanguage"));
  EXPECT_FALSE(model->hasPublished());

  // A file where the container directory belongs, then gone again.
  const auto blocker = dir.path() / "blocked";
  // A regular file where the container directory should be makes the write fail with
  // not_a_directory.
  std::ofstream(blocker) << "x";
  // The old model is destroyed before the new one is built on the blocked path.
  model.reset();
  makeModel(blocker / "bridge.json", options());
  model->start();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(model->descriptorError().has_value());
  EXPECT_EQ(userMessage(*model->descriptorError()),
            "Could not publish the bridge for Mevaro: " +
                std::make_error_code(std::errc::not_a_directory).message());
  std::filesystem::remove(blocker);
  // Refreshing runs a new survey and republishes. With the blocker gone this succeeds, which
  // clears the error.
  model->refreshTools();
  ASSERT_TRUE(settle());
  EXPECT_EQ(model->descriptorError(), std::nullopt);
  EXPECT_TRUE(model->hasPublished());
}

TEST_F(BridgeModelTest, FollowsTheMevaroLanguageAtCreationAndOnEachNotice) {
  UserDefaults shared = UserDefaults::sharedGroup();
  UserDefaults own(dir.path() / "own.json");
  ASSERT_TRUE(own.set("AppleLanguages", nlohmann::json::array({"de"})));
  makeModel();
  // No shared language code is set, so creation leaves the existing own setting alone.
  EXPECT_EQ(own.stringArray("AppleLanguages"), std::vector<std::string>{"de"})
      << "without a shared code the earlier value stays";

  ASSERT_TRUE(shared.set("mevaroInterfaceLanguage", "cs"));
  const int before = changes;
  // The notice copies the shared code into the own AppleLanguages setting and notifies observers.
  model->interfaceLanguageChanged();
  EXPECT_EQ(own.stringArray("AppleLanguages"), std::vector<std::string>{"cs"});
  EXPECT_GT(changes, before) << "the menu is drawn again";

  ASSERT_TRUE(shared.set("mevaroInterfaceLanguage", "sk"));
  // A new model picks up the shared code at creation, with no notice needed.
  model.reset();
  makeModel();
  EXPECT_EQ(own.stringArray("AppleLanguages"), std::vector<std::string>{"sk"});
  ASSERT_TRUE(shared.remove("mevaroInterfaceLanguage"));
}

TEST_F(BridgeModelTest, ShutDownStopsTheServerRemovesTheFileAndEndsAnalyses) {
  makeModel();
  model->start();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(std::filesystem::exists(descriptorFile()));
  // Kept before shutting down, since server() is null afterwards.
  auto server = servers.made.back();

  model->shutDown();
  EXPECT_FALSE(std::filesystem::exists(descriptorFile()));
  EXPECT_GE(server->stops, 1);
  EXPECT_EQ(model->server(), nullptr);
  // One call to end analysis processes, with a two-second grace period.
  EXPECT_EQ(terminations, std::vector<double>{2.0});

  // Nothing publishes afterwards, not even a survey or an update summary.
  model->refreshTools();
  model->setUpdateSummary(BridgeUpdateSummary{true, std::nullopt, "9", std::nullopt});
  // Its result is not checked; the pumping only gives any posted work a chance to run before the
  // file is checked.
  settle();
  executor.runUntil([] { return false; }, 50ms);
  EXPECT_FALSE(std::filesystem::exists(descriptorFile()));
}

TEST_F(BridgeModelTest, ShutDownEndsAnalysisProcessesThatAreStillRunning) {
  auto o = options();
  o.terminateAllProcesses = nullptr;  // the real registry of running programs
  makeModel(descriptorFile(), std::move(o));
  AnalysisProcessRunner processes(1'100'000, 2s);
  // The sleeper would run for 30 seconds under a 60-second limit, so finishing well within 10
  // seconds shows that shutDown ended it.
  const AnalysisCommand sleeper{"/bin/sleep", {"30"}, "", dir.path(), 60s, {}};
  std::jthread run([&] { (void)processes.run(sleeper, AnalysisTool::claude, {}); });
  // Waits until the child is registered; shutting down earlier could find nothing to end.
  ASSERT_TRUE(executor.runUntil([] { return !RunningAnalysisProcesses::targets().empty(); }));

  const auto began = std::chrono::steady_clock::now();
  model->shutDown();
  run.join();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_TRUE(RunningAnalysisProcesses::targets().empty());
}

TEST_F(BridgeModelTest, LaunchAtLoginFollowsTheEntryAndShowsFailures) {
  makeModel();
  EXPECT_FALSE(model->launchAtLoginEnabled());
  model->setLaunchAtLogin(true);
  EXPECT_TRUE(model->launchAtLoginEnabled());
  // Enabling writes the desktop entry at the path given to LoginItem.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "autostart" / "bridge.desktop"));
  model->setLaunchAtLogin(false);
  EXPECT_FALSE(model->launchAtLoginEnabled());
  EXPECT_EQ(model->descriptorError(), std::nullopt);

  std::ofstream(dir.path() / "file") << "x";
  auto o = options();
  // The entry's directory is a regular file, so writing the entry fails with not_a_directory.
  o.loginItem = LoginItem(dir.path() / "file" / "bridge.desktop", "/usr/bin/mevaro-bridge");
  model.reset();
  makeModel(descriptorFile(), std::move(o));
  model->setLaunchAtLogin(true);
  EXPECT_FALSE(model->launchAtLoginEnabled());
  ASSERT_TRUE(model->descriptorError().has_value());
  // Login item failures share descriptorError with publishing failures and are told apart by the
  // variant's alternative.
  EXPECT_TRUE(std::holds_alternative<LoginItemError>(*model->descriptorError()));
  EXPECT_EQ(userMessage(*model->descriptorError()),
            "Mevaro CLI Bridge could not be set to open at login: " +
                std::make_error_code(std::errc::not_a_directory).message());
}

TEST_F(BridgeModelTest, WorkingTasksMirrorTheRegistryOnTheMainThread) {
  makeModel();
  model->start();
  ASSERT_TRUE(settle());
  const BridgeActiveTask task{UUID::random(), AnalysisTool::claude,
                              std::chrono::system_clock::now(), std::nullopt};
  model->activeTasks()->begin(task);
  // begin() on the registry does not update workingTasks() at once; the change only arrives once
  // the executor runs what was posted.
  EXPECT_TRUE(model->workingTasks().empty()) << "changes reach the model through the executor";
  ASSERT_TRUE(executor.runUntil([&] { return !model->workingTasks().empty(); }));
  EXPECT_EQ(model->workingTasks(), std::vector<BridgeActiveTask>{task});
  model->activeTasks()->end(task.id);
  ASSERT_TRUE(executor.runUntil([&] { return model->workingTasks().empty(); }));
}

}  // namespace
}  // namespace mevaro
