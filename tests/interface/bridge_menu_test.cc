/*
 * Checks the status menu that buildBridgeMenu produces from a BridgeMenuState by flattening it
 * with describeMenu into one string per row and comparing whole lists. Each row string is a kind
 * such as "button", "text", "detail", "toggle", "submenu" or "---" for a divider, and rows inside
 * a submenu are indented by two spaces. Small builders assemble tool statuses and active tasks,
 * and RecordingCommands logs which command each item's action calls. The last two tests exercise
 * taskLine and toolLine, whose output appears as menu rows. A fixed task start time keeps the
 * "since" text the same in every run.
 */
#include "interface/bridge_menu.h"

#include <gtest/gtest.h>

#include "interface/recording_toolkit.h"
#include "interface/time_text.h"

namespace mevaro {
namespace {

using Server = BridgeModel::ServerState;
using testing::describeMenu;
using testing::findItem;

// A tool the survey did not find: only the tool is set, and every other field of the status is
// empty.
BridgeToolStatus notInstalled(AnalysisTool tool) { return {tool, {}, {}, {}, {}, {}}; }
// A found tool has its program path, an optional version, a sign-in state (empty when unknown) and
// a login text. The cases below show a copy button only when a login is given and the tool is not
// signed in.
BridgeToolStatus found(AnalysisTool tool, std::string path, std::optional<std::string> version,
                       std::optional<bool> signedIn, std::optional<std::string> login) {
  return {tool, std::move(path), std::move(version), signedIn, std::move(login), {}};
}
// The local-command entry has an optional program path and a readiness, with no version or
// sign-in.
BridgeToolStatus localCommand(std::optional<std::string> path,
                              BridgeLocalCommandAvailability readiness) {
  return {AnalysisTool::localCommand, std::move(path), {}, {}, {}, readiness};
}

// A fixed instant, so that since() and the task rows the menu prints agree in every run.
const auto kTaskStart = std::chrono::system_clock::time_point(std::chrono::hours(490'000));

// An active task with a fresh id, started at kTaskStart. When info is given, it carries the title
// and the part numbers.
BridgeActiveTask task(AnalysisTool tool, std::optional<BridgeTaskInfo> info = std::nullopt) {
  return {UUID(), tool, kTaskStart, std::move(info)};
}

// The "since …" fragment that every task row contains, in English, matching what the menu prints.
std::string since() { return "since " + shortTime(kTaskStart, "en"); }

// Records which command each item runs.
class RecordingCommands final : public BridgeMenuCommands {
 public:
  void showAbout() override { calls.push_back("showAbout"); }
  void retryStart() override { calls.push_back("retryStart"); }
  // Logs the tool's display name, which is how the expected log tells which tool's sign-in command
  // was copied.
  void copySignInCommand(const BridgeToolStatus& status) override {
    calls.push_back("copySignInCommand " + std::string(displayName(status.tool)));
  }
  void showLocalCommandWindow() override { calls.push_back("showLocalCommandWindow"); }
  void refreshTools() override { calls.push_back("refreshTools"); }
  // The program commands log the tool's raw value, which is lower case in the expectations, not
  // its display name.
  void chooseToolProgram(AnalysisTool tool) override {
    calls.push_back("chooseToolProgram " + std::string(rawValue(tool)));
  }
  void forgetToolProgram(AnalysisTool tool) override {
    calls.push_back("forgetToolProgram " + std::string(rawValue(tool)));
  }
  void setLaunchAtLogin(bool enabled) override {
    calls.push_back(std::string("setLaunchAtLogin ") + (enabled ? "on" : "off"));
  }
  void showDescriptorProblem(const std::string& message) override {
    calls.push_back("showDescriptorProblem " + message);
  }
  void quit() override { calls.push_back("quit"); }

  // Every command call in order, one string per call. Tests compare the whole list.
  std::vector<std::string> calls;
};

// The detail row shown under each tool the search did not find, saying where it looked.
const std::string kLookedIn = "  detail Looked in npm, nvm, ~/.local/bin and PATH";

// Appends the rows every menu ends with when there is no update section: a divider, the
// launch-at-login toggle ("[x]" when on), another divider, About and Quit.
std::vector<std::string> withTail(std::vector<std::string> lines, bool launchAtLogin = false) {
  for (std::string line :
       {std::string("---"),
        std::string(launchAtLogin ? "toggle[x] " : "toggle[ ] ") + "Launch at login",
        std::string("---"), std::string("button About Mevaro CLI Bridge"),
        std::string("button Quit Mevaro CLI Bridge")}) {
    lines.push_back(line);
  }
  return lines;
}

// Each case is one combination of server state, surveyed tools, refresh flag, running tasks,
// descriptor error and launch-at-login, paired with the complete menu it must produce. The submenu
// title counts ready tools only. A tool that is not signed in, is off, or has unknown sign-in adds
// nothing, while a ready tool plus a ready local command gives "(2)". While a survey runs, each
// "Check tools again" row is disabled ("button[off]").
TEST(BridgeMenuTest, EveryStateShowsItsItemsInOrder) {
  const std::string title = "button Mevaro CLI Bridge 1.4.0 (27)";
  // Task info with a title and part 2 of 3. The row shows the part before the time and the title
  // at the end.
  static const BridgeTaskInfo weekly{"Weekly review", 2, 3};
  const struct {
    const char* name;
    Server server;
    std::vector<BridgeToolStatus> tools;
    bool refreshing;
    std::vector<BridgeActiveTask> tasks;
    std::optional<std::string> descriptorError;
    bool launchAtLogin;
    std::vector<std::string> expected;
  } kCases[] = {
      {"at launch, nothing surveyed yet",
       Server::starting(),
       {},
       false,
       {},
       {},
       false,
       withTail({title, "text Starting…", "---", "submenu AI tools (0)",
                 "  text No tools checked yet", "  button Local command…",
                 "  button Check tools again"})},
      {"the first survey runs",
       Server::listening(48123),
       {},
       true,
       {},
       {},
       false,
       withTail({title, "text No AI tool is ready", "button Local command…",
                 "button[off] Check tools again", "---", "submenu AI tools (0)",
                 "  text Checking installed tools…", "  button Local command…",
                 "  button[off] Check tools again"})},
      {"no tool installed and the local command not set up",
       Server::listening(48123),
       {notInstalled(AnalysisTool::codex), notInstalled(AnalysisTool::claude),
        localCommand(std::nullopt, BridgeLocalCommandAvailability::notSetUp)},
       false,
       {},
       {},
       false,
       withTail({title, "text No AI tool is ready", "button Local command…",
                 "button Check tools again", "---", "submenu AI tools (0)",
                 "  text Codex: not installed", kLookedIn, "  button Choose the Codex program…",
                 "  text Claude Code: not installed", kLookedIn,
                 "  button Choose the Claude Code program…", "  text Local command: not set up",
                 "  button Local command…", "  button Check tools again"})},
      {"Codex 1.2 installed but not signed in",
       Server::listening(48123),
       {found(AnalysisTool::codex, "/usr/bin/codex", "1.2", false, "'/usr/bin/codex' login"),
        notInstalled(AnalysisTool::claude)},
       false,
       {},
       {},
       false,
       withTail({title, "text No AI tool is ready", "button Copy sign-in command for Codex",
                 "button Check tools again", "---", "submenu AI tools (0)",
                 "  text Codex 1.2: not signed in", "  detail /usr/bin/codex",
                 "  button Copy sign-in command for Codex", "  text Claude Code: not installed",
                 kLookedIn, "  button Choose the Claude Code program…", "  button Local command…",
                 "  button Check tools again"})},
      {"the local command set up but off, no other tool",
       Server::listening(48123),
       {notInstalled(AnalysisTool::codex),
        localCommand("/opt/llm/bin/llm", BridgeLocalCommandAvailability::disabled)},
       false,
       {},
       {},
       false,
       withTail({title, "text No AI tool is ready", "button Check tools again", "---",
                 "submenu AI tools (0)", "  text Codex: not installed", kLookedIn,
                 "  button Choose the Codex program…", "  text Local command: off",
                 "  detail /opt/llm/bin/llm", "  button Local command…",
                 "  button Check tools again"})},
      {"a tool whose sign-in is unknown, without a version",
       Server::listening(48123),
       {found(AnalysisTool::antigravity, "/usr/bin/agy", std::nullopt, std::nullopt, "x"),
        found(AnalysisTool::codex, "/usr/bin/codex", std::nullopt, false, std::nullopt)},
       false,
       {},
       {},
       false,
       withTail({title, "text No AI tool is ready", "button Check tools again", "---",
                 "submenu AI tools (0)", "  text Antigravity", "  detail /usr/bin/agy",
                 "  text Codex: not signed in", "  detail /usr/bin/codex",
                 "  button Local command…", "  button Check tools again"})},
      {"ready, launching at login, while a survey repeats",
       Server::listening(48123),
       {found(AnalysisTool::claude, "/usr/bin/claude", "2.0.1", true, "x"),
        localCommand("/opt/run", BridgeLocalCommandAvailability::ready)},
       true,
       {},
       {},
       true,
       withTail({title, "text Ready for Mevaro", "---", "submenu AI tools (2)",
                 "  text Claude Code 2.0.1: ready", "  detail /usr/bin/claude",
                 "  text Local command: ready", "  detail /opt/run", "  button Local command…",
                 "  button[off] Check tools again"},
                true)},
      {"working, with the descriptor not written",
       Server::listening(48123),
       {found(AnalysisTool::codex, "/usr/bin/codex", std::nullopt, true, "x")},
       false,
       {task(AnalysisTool::codex, weekly), task(AnalysisTool::claude)},
       "Could not publish the bridge for Mevaro: disk full",
       false,
       withTail({title, "text Mevaro CLI Bridge is working",
                 "text AI analysis with Codex · part 2 of 3 · " + since() + " · Weekly review",
                 "text AI analysis with Claude Code · " + since(),
                 "button Mevaro Can’t See the Bridge – Details…", "---", "submenu AI tools (1)",
                 "  text Codex: ready", "  detail /usr/bin/codex", "  button Local command…",
                 "  button Check tools again"})},
      {"the server failed while analyses run",
       Server::failed("Address already in use"),
       {},
       false,
       {task(AnalysisTool::codex)},
       {},
       false,
       withTail({title, "text Mevaro CLI Bridge did not start", "caption Address already in use",
                 "button Try Again", "text AI analysis with Codex · " + since(), "---",
                 "submenu AI tools (0)", "  text No tools checked yet", "  button Local command…",
                 "  button Check tools again"})},
  };
  // A fresh state is built for each case. The version is fixed so that the first row matches
  // `title`.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BridgeMenuState state;
    state.serverState = c.server;
    state.toolStatuses = c.tools;
    state.isRefreshingTools = c.refreshing;
    state.workingTasks = c.tasks;
    state.descriptorError = c.descriptorError;
    state.launchAtLoginEnabled = c.launchAtLogin;
    state.version = "1.4.0 (27)";
    // buildBridgeMenu needs a command sink, but no action runs in this test, so the log stays
    // unused.
    RecordingCommands commands;
    EXPECT_EQ(describeMenu(buildBridgeMenu(state, commands)), c.expected);
  }
}

// A tool the search did not find offers to choose its program; a chosen program is forgotten
// from the same submenu, whether or not it works.
TEST(BridgeMenuTest, ChosenProgramsAreOfferedAndForgotten) {
  // Each case gives one tool's status and the program chosen for it, if any, with the submenu rows
  // expected for that tool alone.
  const struct {
    const char* name;
    BridgeToolStatus status;
    std::string chosen;
    std::vector<std::string> expected;
  } kCases[] = {
      {"not installed, nothing chosen",
       notInstalled(AnalysisTool::codex),
       "",
       {"  text Codex: not installed", kLookedIn, "  button Choose the Codex program…"}},
      {"chosen and found there",
       found(AnalysisTool::codex, "/opt/tools/codex", "1.2", true, "x"),
       "/opt/tools/codex",
       {"  text Codex 1.2: ready", "  detail /opt/tools/codex",
        "  button Forget the chosen Codex program"}},
      {"chosen but gone or not executable",
       notInstalled(AnalysisTool::claude),
       "/opt/tools/claude",
       {"  text Claude Code: chosen program not usable", "  detail /opt/tools/claude",
        "  button Choose the Claude Code program…",
        "  button Forget the chosen Claude Code program"}},
      {"forgotten, found by the search",
       found(AnalysisTool::codex, "/usr/bin/codex", "1.2", true, "x"),
       "",
       {"  text Codex 1.2: ready", "  detail /usr/bin/codex"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BridgeMenuState state;
    state.serverState = Server::listening(48123);
    state.toolStatuses = {c.status};
    // An empty string means nothing was chosen, so no entry is made in chosenPrograms.
    if (!c.chosen.empty()) state.chosenPrograms[c.status.tool] = c.chosen;
    RecordingCommands commands;
    const Menu menu = buildBridgeMenu(state, commands);
    // Every found status here is also signed in, so it counts as ready. A status without a path
    // counts none, and that picks the submenu title.
    const MenuItem* tools =
        findItem(menu, c.status.executablePath ? "AI tools (1)" : "AI tools (0)");
    ASSERT_NE(tools, nullptr);
    std::vector<std::string> rows = describeMenu(tools->items);
    // Every tools submenu ends with the same two rows, so cutting them leaves only the tool's own
    // rows. Each case has rows of its own, so the size is always above two.
    rows.resize(rows.size() - 2);  // "Local command…" and "Check tools again"
    // describeMenu on the submenu's own items prints them unindented. The indent is added back to
    // match expectations written as they appear in the full menu.
    for (auto& row : rows) row = "  " + row;
    EXPECT_EQ(rows, c.expected);
  }
}

// One menu holds every actionable item at once. The failed server gives "Try Again", and the tool
// that is not signed in but has a login gives the copy button. The missing tool with a chosen
// program gives both Choose and Forget, and the descriptor error gives the details button.
TEST(BridgeMenuTest, ItemsRunTheirCommands) {
  BridgeMenuState state;
  state.serverState = Server::failed("Address already in use");
  state.toolStatuses = {found(AnalysisTool::codex, "/usr/bin/codex", "1.2", false, "login")};
  state.toolStatuses.push_back(notInstalled(AnalysisTool::claude));
  state.chosenPrograms[AnalysisTool::claude] = "/gone/claude";
  state.descriptorError = "Could not publish the bridge for Mevaro: disk full";
  state.version = "1.0.0 (1)";
  RecordingCommands commands;
  const Menu menu = buildBridgeMenu(state, commands);

  // An ASSERT inside the lambda returns only from the lambda. A missing item fails the test, but
  // the later runs still happen.
  const auto run = [&](const std::string& title) {
    const MenuItem* item = findItem(menu, title);
    ASSERT_NE(item, nullptr) << title;
    ASSERT_TRUE(item->action) << title;
    item->action();
  };
  // The title row opens About, so "showAbout" appears twice in the log, first and ninth.
  run("Mevaro CLI Bridge 1.0.0 (1)");
  run("Try Again");
  run("Copy sign-in command for Codex");
  run("Choose the Claude Code program…");
  run("Forget the chosen Claude Code program");
  run("Local command…");
  run("Check tools again");
  run("Mevaro Can’t See the Bridge – Details…");
  run("About Mevaro CLI Bridge");
  run("Quit Mevaro CLI Bridge");
  // The toggle goes through its toggled callback rather than action, and the value passed in is
  // what gets logged, which is why it comes last.
  findItem(menu, "Launch at login")->toggled(true);
  EXPECT_EQ(commands.calls,
            (std::vector<std::string>{
                "showAbout", "retryStart", "copySignInCommand Codex", "chooseToolProgram claude",
                "forgetToolProgram claude", "showLocalCommandWindow", "refreshTools",
                "showDescriptorProblem Could not publish the bridge for Mevaro: disk full",
                "showAbout", "quit", "setLaunchAtLogin on"}));

  // The first item carries the application icon and the last one the quit shortcut.
  EXPECT_EQ(menu.front().image, MenuItem::Image::applicationIcon);
  EXPECT_EQ(menu.back().shortcut, MenuItem::Shortcut::quit);
}

// An update section sits in the tail between two dividers, after the launch-at-login toggle and
// before About. Only the last six rows are checked, because the rows above them depend on the
// default state.
TEST(BridgeMenuTest, UpdateSectionSitsBetweenItsDividersAboveAbout) {
  BridgeMenuState state;
  state.version = "1.0.0 (1)";
  state.updateSection = {MenuItem::line(MenuItem::Kind::text, "Checking for updates…")};
  RecordingCommands commands;
  const auto lines = describeMenu(buildBridgeMenu(state, commands));
  const std::vector<std::string> tail(lines.end() - 6, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "toggle[ ] Launch at login", "---", "text Checking for updates…", "---",
                      "button About Mevaro CLI Bridge", "button Quit Mevaro CLI Bridge"}));
}

// taskLine cuts a title longer than 40 characters to 39 characters plus an ellipsis, so a cut
// title is always 40 characters long. A title of exactly 40 characters is kept whole.
TEST(BridgeMenuTest, TaskTitlesAreCutAfterFortyCharacters) {
  const std::string forty(40, 't');
  const struct {
    const char* name;
    std::optional<BridgeTaskInfo> info;
    std::string expected;
  } kCases[] = {
      {"no task information", std::nullopt, "AI analysis with Codex · " + since()},
      {"a title of 40 characters is whole", BridgeTaskInfo{forty, {}, {}},
       "AI analysis with Codex · " + since() + " · " + forty},
      {"a title of 41 characters keeps 39 and an ellipsis", BridgeTaskInfo{forty + "u", {}, {}},
       "AI analysis with Codex · " + since() + " · " + std::string(39, 't') + "…"},
      {"characters, not bytes",
       BridgeTaskInfo{std::string(20, 'a') + "čšžýáíéúůťďňěřóäôĺŕ" + "xy", {}, {}},
       "AI analysis with Codex · " + since() + " · " + std::string(20, 'a') +
           "čšžýáíéúůťďňěřóäôĺŕ…"},
      {"a 10,000-character title", BridgeTaskInfo{std::string(10'000, 'w'), 1, 1},
       "AI analysis with Codex · part 1 of 1 · " + since() + " · " + std::string(39, 'w') + "…"},
  };
  // The accented title is 20 'a', 19 accented letters and "xy", 41 characters in all. The cut
  // keeps all 19 letters, which a count in bytes would not. The last case also shows "part 1 of 1"
  // placed before the time.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(taskLine(task(AnalysisTool::codex, c.info)), c.expected);
  }
}

TEST(BridgeMenuTest, ToolTextsFromOutsideAreShownOnOneLine) {
  // This path is 321 characters: "/home/user/" (11), 300 'd' and "/bin/codex" (10). The expected
  // detail keeps 49 characters from the start, then an ellipsis, then 50 from the end (40 'd' and
  // "/bin/codex"), 100 characters in all.
  const std::string longPath = "/home/user/" + std::string(300, 'd') + "/bin/codex";
  const struct {
    const char* name;
    BridgeToolStatus status;
    ToolLine expected;
  } kCases[] = {
      {"control characters and line breaks in path and version",
       found(AnalysisTool::codex, "/opt/co\tdex\x01\n", "1.2\r\nbeta\u202E", true, "x"),
       {"Codex 1.2  beta : ready", "/opt/co dex  "}},
      {"a path that is not UTF-8",
       found(AnalysisTool::codex, "/opt/\xff\xfe/codex", std::nullopt, std::nullopt, {}),
       {"Codex", "/opt/\uFFFD\uFFFD/codex"}},
      {"a long path keeps its start and its program name",
       found(AnalysisTool::codex, longPath, std::nullopt, std::nullopt, {}),
       {"Codex", "/home/user/" + std::string(38, 'd') + "…" + std::string(40, 'd') + "/bin/codex"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toolLine(c.status), c.expected);
  }
}

}  // namespace
}  // namespace mevaro
