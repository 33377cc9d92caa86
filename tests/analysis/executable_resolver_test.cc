/*
 * Tests the resolver that picks which program file runs an analysis tool. For claude, codex and
 * antigravity, the candidates are each install folder joined with the tool's raw name, then the
 * PATH folders, skipping empty entries and folders already listed; every other tool has none.
 * resolve returns the first candidate that is an executable regular file, unless it is given a
 * non-blank configured path, which is then the only file checked. searchPathFront gives the
 * folders the runner puts ahead of PATH for a resolved program. Each test changes HOME and PATH
 * through ScopedEnv and builds its files in a temporary folder.
 */
#include "analysis/executable_resolver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "analysis/tool_install_places.h"
#include "platform/paths.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;
using AnalysisExecutableResolver::candidates;
using AnalysisExecutableResolver::resolve;
using testing::ScopedEnv;

// Writes a small shell stub and creates missing parent folders first. executable true grants owner
// read, write and execute; false grants only read and write, so the file exists but fails the
// executable check.
void makeFile(const fs::path& path, bool executable) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(
      path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AnalysisExecutableResolverTest, CandidatesAreInstallPlacesThenThePath) {
  ScopedEnv env;
  // An empty piece and a repeated folder, so the test can check that neither adds a candidate.
  env.set("PATH", "/usr/bin:/usr/local/bin::/usr/bin");
  for (AnalysisTool tool : {AnalysisTool::claude, AnalysisTool::codex, AnalysisTool::antigravity}) {
    SCOPED_TRACE(rawValue(tool));
    std::vector<fs::path> expected;
    for (const fs::path& folder : ToolInstallPlaces::folders(tool)) {
      expected.push_back(folder / rawValue(tool));
    }
    // The empty piece adds nothing; /usr/local/bin and the repeated /usr/bin nothing new.
    expected.push_back(fs::path("/usr/bin") / rawValue(tool));
    EXPECT_EQ(candidates(tool), expected);
  }
  // Tools with no program file have no candidates, so resolve with a blank configured path has
  // nothing to find.
  for (AnalysisTool other : {AnalysisTool::localCommand, AnalysisTool::claudeAPI,
                             AnalysisTool::mevaroBridge, AnalysisTool::unrecognized}) {
    EXPECT_TRUE(candidates(other).empty()) << rawValue(other);
    EXPECT_EQ(resolve(other, ""), std::nullopt) << rawValue(other);
  }

  // With PATH unset, only the install places remain.
  env.unset("PATH");
  EXPECT_EQ(candidates(AnalysisTool::claude).size(),
            ToolInstallPlaces::folders(AnalysisTool::claude).size());
}

TEST(AnalysisExecutableResolverTest, TheRunSearchPathFrontIsTheFolderAndTheRealFolder) {
  testing::TempDir dir;
  ScopedEnv env;
  env.set("HOME", dir.path().string());
  // Unset so that a value on the test machine cannot change the asdf case below.
  env.unset("ASDF_DATA_DIR");
  makeFile(dir.path() / "lib/node_modules/tool/bin/tool.js", true);
  fs::create_directories(dir.path() / "bin");
  // A relative link target, resolved from the link's own folder, so searchPathFront must follow it
  // to the real file to add its canonical folder.
  fs::create_symlink("../lib/node_modules/tool/bin/tool.js", dir.path() / "bin/tool");
  makeFile(dir.path() / "plain/tool", true);
  makeFile(dir.path() / ".asdf/shims/tool", true);

  const fs::path real = dir.path() / "lib/node_modules/tool/bin";
  EXPECT_EQ(AnalysisExecutableResolver::searchPathFront(dir.path() / "bin/tool"),
            (std::vector<fs::path>{dir.path() / "bin", fs::canonical(real)}));
  // The "./" piece is dropped: the answer is the plain folder, with no second entry because
  // nothing is linked.
  EXPECT_EQ(AnalysisExecutableResolver::searchPathFront(dir.path() / "plain/./tool"),
            (std::vector<fs::path>{dir.path() / "plain"}));
  // A file in an asdf shims folder also brings the sibling bin folder.
  EXPECT_EQ(AnalysisExecutableResolver::searchPathFront(dir.path() / ".asdf/shims/tool"),
            (std::vector<fs::path>{dir.path() / ".asdf/shims", dir.path() / ".asdf/bin"}));
  // A dangling link still gives its own folder.
  fs::create_symlink(dir.path() / "gone", dir.path() / "bin/dangling");
  EXPECT_EQ(AnalysisExecutableResolver::searchPathFront(dir.path() / "bin/dangling"),
            (std::vector<fs::path>{dir.path() / "bin"}));
}

// The tool is codex, and install places come before PATH, so an installed codex on this machine
// would win over the files built below.
TEST(AnalysisExecutableResolverTest, ResolveAnswersTheFirstExecutableCandidate) {
  for (const char* system :
       {"/home/linuxbrew/.linuxbrew/bin/codex", "/usr/local/bin/codex", "/snap/bin/codex"}) {
    if (isExecutableFile(system)) GTEST_SKIP() << "this machine has " << system;
  }
  testing::TempDir dirs;
  ScopedEnv env;
  // Unset every variable that can move an install place, so that only places under the temporary
  // HOME and the fixed system places remain.
  for (const std::string& name : ToolInstallPlaces::variables()) env.unset(name);
  env.set("HOME", (dirs.path() / "home").string());
  const fs::path first = dirs.path() / "first" / "codex";
  const fs::path second = dirs.path() / "second" / "codex";
  const fs::path home = paths::homeDirectory() / ".local/bin/codex";
  env.set("PATH", (dirs.path() / "first").string() + ":" + (dirs.path() / "second").string());

  // Neither PATH folder holds codex yet.
  EXPECT_EQ(resolve(AnalysisTool::codex, ""), std::nullopt);
  makeFile(second, true);
  EXPECT_EQ(resolve(AnalysisTool::codex, ""), second);
  makeFile(first, false);  // present but not executable: skipped
  EXPECT_EQ(resolve(AnalysisTool::codex, ""), second);
  fs::permissions(first, fs::perms::owner_all);
  // Once executable, the earlier PATH folder wins.
  EXPECT_EQ(resolve(AnalysisTool::codex, ""), first);
  makeFile(home, true);  // install locations come before the path
  // A configured path of only whitespace counts as none, so the candidates are searched.
  EXPECT_EQ(resolve(AnalysisTool::codex, " \t\n"), home);
  fs::remove(home);
  fs::create_directories(home);  // a directory is not an executable file
  // The folder at the install place is passed over and the PATH file wins again.
  EXPECT_EQ(resolve(AnalysisTool::codex, ""), first);
  fs::remove(home);
}

// A non-blank configured path is trimmed of surrounding whitespace and normalised lexically,
// "x/../tool" giving "tool" even though x does not exist, while a symlink is returned as given. A
// file that is not executable, a missing file or a folder gives nullopt, and the matching claude
// on PATH is never used in its place.
TEST(AnalysisExecutableResolverTest, AConfiguredPathIsTheOnlyCandidate) {
  testing::TempDir dir;
  makeFile(dir.path() / "tool", true);
  makeFile(dir.path() / "plain", false);
  fs::create_symlink(dir.path() / "tool", dir.path() / "link");
  ScopedEnv env;
  env.set("PATH", dir.path().string());
  makeFile(dir.path() / "claude", true);  // a candidate that would match

  EXPECT_EQ(resolve(AnalysisTool::claude, "\n " + (dir.path() / "tool").string() + " \n"),
            dir.path() / "tool");
  EXPECT_EQ(resolve(AnalysisTool::claude, (dir.path() / "link").string()), dir.path() / "link");
  EXPECT_EQ(resolve(AnalysisTool::claude, (dir.path() / "x/../tool").string()),
            dir.path() / "tool");
  EXPECT_EQ(resolve(AnalysisTool::claude, (dir.path() / "plain").string()), std::nullopt);
  EXPECT_EQ(resolve(AnalysisTool::claude, (dir.path() / "missing").string()), std::nullopt);
  fs::create_directory(dir.path() / "folder");
  fs::permissions(dir.path() / "folder", fs::perms::owner_all);
  EXPECT_EQ(resolve(AnalysisTool::claude, (dir.path() / "folder").string()), std::nullopt);
  // A configured path works even for a tool that has no candidates.
  EXPECT_EQ(resolve(AnalysisTool::localCommand, (dir.path() / "tool").string()),
            dir.path() / "tool");

  const fs::path before = fs::current_path();
  // A relative configured path is taken from the current directory, so the test moves there and
  // moves back afterwards.
  fs::current_path(dir.path());
  EXPECT_EQ(resolve(AnalysisTool::claude, "./sub/../tool"), dir.path() / "tool");
  fs::current_path(before);
}

}  // namespace
}  // namespace mevaro
