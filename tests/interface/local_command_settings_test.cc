/*
 * Checks LocalCommandForm, the editor behind the local command settings: a status line for the
 * typed path, the draft saved from its fields, a timeout stepper, and where a file chooser opens.
 * Every file system question goes through LocalCommandFileSystem, here a fake with fixed entries.
 * The form asks at call time, so changing the fake after the form is made changes the answers.
 */
#include "interface/local_command_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/paths.h"

namespace mevaro {
namespace {

// A file system of a few entries: directories, runnable files and other files.
class FakeFileSystem final : public LocalCommandFileSystem {
 public:
  // The entry kind for each path. A path that is not listed is none.
  std::map<std::string, Entry> entries;
  // Runnability is kept apart from the entry kind, so an entry of kind other can still be
  // runnable.
  std::set<std::string> executables;

  Entry entryAt(const std::string& path) const override {
    const auto found = entries.find(path);
    return found == entries.end() ? Entry::none : found->second;
  }
  bool isExecutableFile(const std::string& path) const override {
    return executables.count(path) > 0;
  }
};

FakeFileSystem machine() {
  FakeFileSystem fs;
  // One directory holding a runnable program and a plain file, enough to reach each status line.
  fs.entries = {{"/usr/local/bin", LocalCommandFileSystem::Entry::directory},
                {"/usr/local/bin/ollama", LocalCommandFileSystem::Entry::other},
                {"/usr/local/bin/notes.txt", LocalCommandFileSystem::Entry::other}};
  fs.executables = {"/usr/local/bin/ollama"};
  return fs;
}

TEST(LocalCommandFormTest, StatusLineFollowsTheTrimmedPath) {
  const FakeFileSystem fs = machine();
  const std::string hint = "Enter the full path of the program, for example /usr/local/bin/ollama.";
  const std::string missing =
      "There is no program at this path. Enter the full path, starting with /.";
  const std::string notRunnable = "This file cannot be run. Choose the program itself.";
  // The status depends only on the path trimmed of whitespace. An empty path gives the hint. A
  // bare name is not looked up in any folder and counts as missing, and a directory is as
  // unrunnable as a file without execute permission. The flag is true only for the missing and
  // not-runnable lines, and switching the command off leaves the line unchanged.
  const struct {
    const char* name;
    std::string path;
    bool enabled;
    LocalCommandStatusLine expected;
  } kCases[] = {
      {"empty", "", true, {hint, false}},
      {"only spaces", "  \n", true, {hint, false}},
      {"a bare program name", "ollama", true, {missing, true}},
      {"nothing there", "/usr/local/bin/llm", true, {missing, true}},
      {"a directory", "/usr/local/bin", true, {notRunnable, true}},
      {"a file without execute permission", "/usr/local/bin/notes.txt", true, {notRunnable, true}},
      {"trailing spaces around a program",
       " /usr/local/bin/ollama  ",
       true,
       {"Found and executable.", false}},
      {"switched off, still found",
       "/usr/local/bin/ollama",
       false,
       {"Found and executable.", false}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LocalCommandForm form({}, fs);
    form.executablePath = c.path;
    form.isEnabled = c.enabled;
    EXPECT_EQ(form.statusLine(), c.expected);
  }
}

TEST(LocalCommandFormTest, DraftTrimsSplitsAndClamps) {
  const FakeFileSystem fs = machine();
  BridgeLocalCommandConfiguration stored;
  stored.executablePath = "/usr/local/bin/ollama";
  stored.arguments = {"run", " llama3 "};
  stored.timeoutSeconds = 120;
  stored.isEnabled = true;
  LocalCommandForm form(stored, fs);
  EXPECT_EQ(form.argumentLines, "run\n llama3 ") << "one argument per line, kept as written";
  // Loading and then drafting without edits gives back the stored configuration, spaces inside
  // arguments included.
  EXPECT_EQ(form.draft(), stored);

  form.executablePath = "\t/usr/local/bin/ollama  \n";
  // Blank and space-only lines are dropped, and each remaining line becomes one argument.
  form.argumentLines = "run\n\n  \nllama3\n";
  form.timeoutSeconds = 5;
  const auto draft = form.draft();
  EXPECT_EQ(draft.executablePath, "/usr/local/bin/ollama");
  EXPECT_EQ(draft.arguments, (std::vector<std::string>{"run", "llama3"}));
  // The timeout is clamped to 10 through 600 seconds, so 5 becomes 10 and 100,000 becomes 600.
  EXPECT_EQ(draft.timeoutSeconds, 10);
  form.timeoutSeconds = 100'000;
  EXPECT_EQ(form.draft().timeoutSeconds, 600);
}

TEST(LocalCommandFormTest, StepperMovesInThirtiesWithinTheRange) {
  const struct {
    std::int64_t from;
    int steps;
    std::int64_t expected;
  } kCases[] = {{10, 1, 40},    {40, -1, 10}, {10, -1, 10}, {580, 1, 600},  {600, 1, 600},
                {600, -1, 570}, {5, 1, 35},   {5, -1, 10},  {900, -1, 600}, {120, 3, 210}};
  // Each step adds or removes 30, and only the sum is clamped. So 5 + 30 = 35 stays, 5 − 30 clamps
  // to 10, 580 + 30 = 610 clamps to 600, 900 − 30 = 870 clamps to 600, and 120 + 3 × 30 = 210.
  const FakeFileSystem fs = machine();
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.from) + " by " + std::to_string(c.steps));
    LocalCommandForm form({}, fs);
    form.timeoutSeconds = c.from;
    EXPECT_EQ(form.steppedTimeout(c.steps), c.expected);
  }
  LocalCommandForm form({}, fs);
  form.timeoutSeconds = 600;
  // At an end of the range, the direction that could not move is off.
  EXPECT_FALSE(form.canStepUp());
  EXPECT_TRUE(form.canStepDown());
  form.timeoutSeconds = 10;
  EXPECT_TRUE(form.canStepUp());
  EXPECT_FALSE(form.canStepDown());
}

TEST(LocalCommandFormTest, ChooserStartsNearTheTypedPath) {
  FakeFileSystem fs = machine();
  LocalCommandForm form({}, fs);
  form.executablePath = "/nowhere/yet/tool";
  // An absolute typed path opens at its parent folder, even though the fake has no such folder.
  EXPECT_EQ(form.chooserStartDirectory(), std::filesystem::path("/nowhere/yet"));
  form.executablePath = "tool";
  // A bare name falls back to a known program folder that exists, here /usr/local/bin.
  EXPECT_EQ(form.chooserStartDirectory(), std::filesystem::path("/usr/local/bin"));
  // The user's own folder first: where the tools' own installers put programs.
  const auto userFolder = paths::userProgramFolder();
  fs.entries[userFolder.string()] = LocalCommandFileSystem::Entry::directory;
  EXPECT_EQ(form.chooserStartDirectory(), userFolder);
  fs.entries.erase(userFolder.string());
  fs.entries.erase("/usr/local/bin");
  fs.entries["/usr/bin"] = LocalCommandFileSystem::Entry::directory;
  // With neither the user's folder nor /usr/local/bin present, /usr/bin is used.
  EXPECT_EQ(form.chooserStartDirectory(), std::filesystem::path("/usr/bin"));
  fs.entries.clear();
  // With no candidate folder present, there is no start directory at all.
  EXPECT_EQ(form.chooserStartDirectory(), std::nullopt);
}

}  // namespace
}  // namespace mevaro
