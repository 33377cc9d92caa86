/*
 * Drives a MevaroBridgeApp over a fake BridgeModel and the recording toolkit services, and checks
 * that the menu, the menu bar label, alerts, pasteboard, about panel and settings window follow
 * the model. The fixture's survey runner reports Codex installed but not signed in, so a settled
 * launch reads "No AI tool is ready". Each test launches the app and pumps the executor until the
 * server has left the starting state and no tool refresh runs. It then picks menu items by title
 * and inspects what the fakes recorded. TearDown destroys the app before the model it was built
 * on.
 */
#include "interface/mevaro_bridge_app.h"

#include <gtest/gtest.h>

#include "interface/bridge_dialogs.h"
#include "interface/console_line.h"
#include "interface/recording_toolkit.h"
#include "platform/interface_language.h"
#include "support/model_fakes.h"
#include "support/pumped_executor.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

using Kind = BridgeModel::ServerState::Kind;
using testing::describeMenu;
using testing::findItem;

// A build without an update controller: no section, nothing to start.
class NoUpdates final : public AppUpdates {
 public:
  void start(const std::shared_ptr<BridgeModel>&) override {}
  Menu menuSection() override { return {}; }
  void onChange(std::function<void()>) override {}
};

class MevaroBridgeAppTest : public ::testing::Test {
 protected:
  // The status fields are tool, path, version, signed-in flag (false here) and the login command
  // that the sign-in item later copies to the pasteboard.
  void SetUp() override {
    runner->setStatuses(
        {{AnalysisTool::codex, "/usr/bin/codex", "1.2", false, "'/usr/bin/codex' login", {}}});
    // The callback counts each call of the model's termination hook and ignores the duration it is
    // given; the quit tests compare this count with the application's own terminations.
    model = testing::makeFakeModel(executor, runner, servers, dir.path(),
                                   [this](std::chrono::duration<double>) { ++terminations; });
    ASSERT_NE(model, nullptr);
    app = std::make_unique<MevaroBridgeApp>(model, services(), updates, "updates.example.net");
  }
  // The order is app, then runner release, then model, so the app never outlives the model it
  // draws.
  void TearDown() override {
    app.reset();
    runner->release();
    model.reset();
  }

  // The fields follow ToolkitServices' order; the last service is passed as null.
  ToolkitServices services() {
    return {menuBarItem, alerts, application, pasteboard, fileChooser, windows, nullptr};
  }

  // Both conditions must hold together: a listening or failed server with a tool survey still
  // running does not count as settled. Returns false when runUntil gives up, so callers wrap it in
  // ASSERT_TRUE.
  bool settle() {
    return executor.runUntil([this] {
      return model->serverState().kind != Kind::starting && !model->isRefreshingTools();
    });
  }
  void launchAndSettle() {
    app->launch();
    ASSERT_TRUE(settle());
  }
  // findItem searches submenus too, and the test stops here if the title is missing. The action
  // runs synchronously, so its effects can be checked on the next line, or after settle() when it
  // starts work on the executor.
  void choose(const std::string& title) {
    const MenuItem* item = findItem(menuBarItem.menu, title);
    ASSERT_NE(item, nullptr) << title;
    item->action();
  }
  // The status line is the menu's second item; at() throws if the menu has fewer than two items.
  std::string statusLine() const { return menuBarItem.menu.at(1).title; }

  testing::TempDir dir;
  testing::PumpedExecutor executor;
  std::shared_ptr<testing::SurveyRunner> runner = std::make_shared<testing::SurveyRunner>();
  testing::ServerRecorder servers;
  int terminations = 0;
  testing::RecordingMenuBarItem menuBarItem;
  testing::RecordingAlerts alerts;
  testing::RecordingApplication application;
  testing::RecordingPasteboard pasteboard;
  testing::RecordingFileChooser fileChooser;
  testing::RecordingWindows windows;
  NoUpdates updates;
  std::shared_ptr<BridgeModel> model;
  std::unique_ptr<MevaroBridgeApp> app;
};

// labels.front() is the first label set at launch and back() the latest. The sign-in item exists
// only because the surveyed Codex is not signed in. After the runner reports it signed in, "Check
// tools again" runs a new survey and the status becomes ready.
TEST_F(MevaroBridgeAppTest, MenuAndLabelFollowTheModelFromLaunch) {
  app->launch();
  EXPECT_EQ(statusLine(), "Starting…");
  EXPECT_EQ(menuBarItem.labels.front(), "Mevaro CLI Bridge is starting");
  ASSERT_TRUE(settle());
  EXPECT_EQ(statusLine(), "No AI tool is ready");
  EXPECT_EQ(menuBarItem.labels.back(), "Mevaro CLI Bridge found no usable tool");
  EXPECT_NE(findItem(menuBarItem.menu, "Copy sign-in command for Codex"), nullptr);

  runner->setStatuses({{AnalysisTool::codex, "/usr/bin/codex", "1.2", true, "x", {}}});
  choose("Check tools again");
  ASSERT_TRUE(settle());
  EXPECT_EQ(statusLine(), "Ready for Mevaro");
  EXPECT_EQ(menuBarItem.labels.back(), "Mevaro CLI Bridge is ready");
}

// No settle() follows interfaceLanguageChanged(), so the redraw must happen inside that call.
// Removing the stored code falls back to English.
TEST_F(MevaroBridgeAppTest, ARedrawFollowsALanguageChangeAtOnce) {
  launchAndSettle();
  ASSERT_EQ(statusLine(), "No AI tool is ready");
  ASSERT_TRUE(UserDefaults::sharedGroup().set(InterfaceLanguage::sharedCodeKey, "cs"));
  model->interfaceLanguageChanged();
  EXPECT_EQ(statusLine(), "Žádný nástroj AI není připraven");
  ASSERT_TRUE(UserDefaults::sharedGroup().set(InterfaceLanguage::sharedCodeKey, "sk"));
  model->interfaceLanguageChanged();
  EXPECT_EQ(statusLine(), "Žiadny nástroj AI nie je pripravený");
  ASSERT_TRUE(UserDefaults::sharedGroup().remove(InterfaceLanguage::sharedCodeKey));
  model->interfaceLanguageChanged();
  EXPECT_EQ(statusLine(), "No AI tool is ready");
}

// The server fake consumes one result per start: the launch fails with address-in-use, and the
// retry takes the next result and listens on 50001.
TEST_F(MevaroBridgeAppTest, ARetryFromTheMenuStartsAgain) {
  servers.results = {makeUnexpected(std::make_error_code(std::errc::address_in_use)),
                     std::uint16_t{50001}};
  launchAndSettle();
  ASSERT_EQ(statusLine(), "Mevaro CLI Bridge did not start");
  choose("Try Again");
  ASSERT_TRUE(settle());
  EXPECT_EQ(model->serverState(), BridgeModel::ServerState::listening(50001));
}

// surveys() stays at 1, the launch survey: copying the command starts no tool run.
TEST_F(MevaroBridgeAppTest, SignInCopiesTheLoginCommandOnly) {
  launchAndSettle();
  choose("Copy sign-in command for Codex");
  EXPECT_EQ(pasteboard.strings, std::vector<std::string>{"'/usr/bin/codex' login"});
  EXPECT_EQ(runner->surveys(), 1) << "nothing runs";
}

// Claude's task is begun first and Codex's second. The question names Claude Code while both run.
TEST_F(MevaroBridgeAppTest, QuitAsksOnlyWhileAnalysesRun) {
  launchAndSettle();
  model->activeTasks()->begin({UUID(), AnalysisTool::claude, {}, std::nullopt});
  model->activeTasks()->begin({UUID(), AnalysisTool::codex, {}, std::nullopt});
  ASSERT_TRUE(executor.runUntil([&] { return model->workingTasks().size() == 2; }));

  // Answers are button indexes: 1 is Cancel, the second button.
  alerts.answers = {1};  // Cancel
  choose("Quit Mevaro CLI Bridge");
  ASSERT_EQ(alerts.shown.size(), 1u);
  const Alert& question = alerts.shown.front();
  EXPECT_EQ(question.messageText, "Quit Mevaro CLI Bridge?");
  EXPECT_EQ(question.informativeText,
            "Mevaro is waiting for an AI analysis with Claude Code. If you quit the bridge, the "
            "analysis stops and has to be started again in Mevaro. The recording and transcript "
            "stay saved.");
  ASSERT_EQ(question.buttons.size(), 2u);
  EXPECT_EQ(question.buttons[0].title, "Quit");
  EXPECT_TRUE(question.buttons[0].destructive);
  EXPECT_EQ(question.buttons[0].key, AlertButton::Key::none);
  EXPECT_EQ(question.buttons[1].title, "Cancel");
  EXPECT_EQ(question.buttons[1].key, AlertButton::Key::escape);
  EXPECT_EQ(application.terminations, 0);
  EXPECT_EQ(terminations, 0) << "both analyses keep running";
  EXPECT_NE(model->server(), nullptr);

  // After Quit, the app terminates once, the model's termination hook fires once, and the server
  // is gone.
  alerts.answers = {0};  // Quit
  choose("Quit Mevaro CLI Bridge");
  EXPECT_EQ(application.terminations, 1);
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(model->server(), nullptr);
}

// Quitting without running analyses shows no alert and leaves no descriptor file bridge.json in
// the container.
TEST_F(MevaroBridgeAppTest, QuitWithNothingRunningAsksNothing) {
  launchAndSettle();
  choose("Quit Mevaro CLI Bridge");
  EXPECT_TRUE(alerts.shown.empty());
  EXPECT_EQ(application.terminations, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "container" / "bridge.json"));
}

TEST_F(MevaroBridgeAppTest, AboutAndTheDescriptorProblem) {
  launchAndSettle();
  choose("About Mevaro CLI Bridge");
  ASSERT_EQ(application.abouts.size(), 1u);
  const auto& paragraphs = application.abouts.front().paragraphs;
  ASSERT_EQ(paragraphs.size(), 3u);
  EXPECT_EQ(paragraphs[0].text,
            "Runs the Claude Code, Codex or Antigravity installed on this computer for Mevaro.");
  EXPECT_EQ(paragraphs[1].text, "Listening on 127.0.0.1:48123 for Mevaro");
  EXPECT_EQ(paragraphs[2].text, "updates.example.net");
  EXPECT_EQ(paragraphs[2].link, "https://updates.example.net/en/bridge.html");
  EXPECT_GE(application.activations, 1);

  // The problem text comes first, then a blank line and the advice to reopen, in an alert with a
  // single button.
  app->showDescriptorProblem("Could not publish the bridge for Mevaro: disk full");
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].messageText, "Mevaro can't see the bridge");
  EXPECT_EQ(alerts.shown[0].informativeText,
            "Could not publish the bridge for Mevaro: disk full\n\nQuit and reopen Mevaro CLI "
            "Bridge.");
  ASSERT_EQ(alerts.shown[0].buttons.size(), 1u);
}

// Choosing the item while the window is open brings that window to the front and keeps its unsaved
// edits.
TEST_F(MevaroBridgeAppTest, TheSettingsWindowOpensOnceAndSavesThroughTheModel) {
  launchAndSettle();
  choose("Local command…");
  ASSERT_EQ(windows.opened.size(), 1u);
  auto window = windows.opened.front();
  EXPECT_EQ(window->texts.windowTitle, "Local command");
  window->form->executablePath = "/opt/llm  ";
  window->form->argumentLines = "run\n\nllama3";
  window->form->timeoutSeconds = 5;
  window->form->isEnabled = true;

  choose("Local command…");
  EXPECT_EQ(windows.opened.size(), 1u) << "the open window comes to the front";
  EXPECT_EQ(window->fronts, 1);
  EXPECT_EQ(window->form->executablePath, "/opt/llm  ") << "edits intact";

  // The chooser starts in "/opt", the folder of the typed path, and the chosen path is shown in
  // the window before anything is saved.
  fileChooser.answer = std::filesystem::path("/usr/bin/llm");
  window->delegate->choose();
  EXPECT_EQ(fileChooser.starts.back(), std::filesystem::path("/opt"));
  EXPECT_EQ(window->pathsShown, std::vector<std::string>{"/usr/bin/llm"});

  // Saving closes the window, which reports windowWillClose, and destroys its handle. The stored
  // command takes the chosen path and drops the blank argument line. The timeout of 5 reads back
  // as 10.
  window->delegate->save();
  EXPECT_TRUE(window->closed);
  EXPECT_FALSE(window->alive);
  EXPECT_FALSE(app->localCommandWindow().isOpen());
  const auto& stored = model->localCommand();
  EXPECT_EQ(stored.executablePath, "/usr/bin/llm");
  EXPECT_EQ(stored.arguments, (std::vector<std::string>{"run", "llama3"}));
  EXPECT_EQ(stored.timeoutSeconds, 10);
  EXPECT_TRUE(stored.isEnabled);

  // A reopened window shows the stored arguments joined by newlines. Closing it with its close
  // button leaves the stored command unchanged.
  choose("Local command…");
  ASSERT_EQ(windows.opened.size(), 2u);
  EXPECT_EQ(windows.opened[1]->form->argumentLines, "run\nllama3");
  windows.opened[1]->delegate->windowWillClose();  // its close button: edits dropped
  EXPECT_FALSE(app->localCommandWindow().isOpen());
  EXPECT_EQ(model->localCommand(), stored);
}

// The reporter writes a line only when its text differs from the last one written. A refresh with
// the same survey result writes nothing. The ready tools are listed in survey order: Codex, then
// Claude Code.
TEST_F(MevaroBridgeAppTest, TheConsoleLineIsWrittenWhenItReadsDifferently) {
  std::vector<std::string> lines;
  ConsoleReporter console(*model, [&](const std::string& line) { lines.push_back(line); });
  launchAndSettle();
  const std::string file = (dir.path() / "container" / "bridge.json").string();
  ASSERT_EQ(lines, std::vector<std::string>{"Mevaro CLI Bridge listens on 127.0.0.1:48123 and is "
                                            "described in " +
                                            file + ". No AI tool is ready."});
  model->refreshTools();
  ASSERT_TRUE(settle());
  EXPECT_EQ(lines.size(), 1u) << "the same line is not written twice";

  runner->setStatuses({{AnalysisTool::codex, "/usr/bin/codex", "1.2", true, "x", {}},
                       {AnalysisTool::claude, "/usr/bin/claude", "2.0", true, "x", {}}});
  model->refreshTools();
  ASSERT_TRUE(settle());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "Mevaro CLI Bridge listens on 127.0.0.1:48123 and is described in " +
                              file + ". Ready: Codex, Claude Code.");
}

}  // namespace
}  // namespace mevaro
