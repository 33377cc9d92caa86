#include "analysis/executable_resolver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "platform/paths.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;
using AnalysisExecutableResolver::candidates;
using AnalysisExecutableResolver::resolve;
using testing::ScopedEnv;

void makeFile(const fs::path& path, bool executable) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(
      path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

std::vector<fs::path> paths(std::initializer_list<std::string> list) {
  return {list.begin(), list.end()};
}

TEST(AnalysisExecutableResolverTest, CandidatesAreInstallLocationsThenThePath) {
  const std::string home = paths::homeDirectory().string();
  ScopedEnv env;
  env.set("PATH", "/usr/bin:/home/linuxbrew/.linuxbrew/bin::/usr/bin");
  EXPECT_EQ(candidates(AnalysisTool::claude),
            paths({home + "/.local/bin/claude", "/home/linuxbrew/.linuxbrew/bin/claude",
                   "/usr/local/bin/claude", "/usr/bin/claude"}));
  EXPECT_EQ(candidates(AnalysisTool::antigravity),
            paths({home + "/.local/bin/agy", "/home/linuxbrew/.linuxbrew/bin/agy",
                   "/usr/local/bin/agy", "/usr/bin/agy"}));
  EXPECT_EQ(candidates(AnalysisTool::codex),
            paths({"/home/linuxbrew/.linuxbrew/bin/codex", "/usr/local/bin/codex",
                   home + "/.local/bin/codex", "/usr/bin/codex"}));
  for (AnalysisTool other : {AnalysisTool::localCommand, AnalysisTool::claudeAPI,
                             AnalysisTool::mevaroBridge, AnalysisTool::unrecognized}) {
    EXPECT_TRUE(candidates(other).empty()) << rawValue(other);
    EXPECT_EQ(resolve(other, ""), std::nullopt) << rawValue(other);
  }

  env.unset("PATH");
  EXPECT_EQ(candidates(AnalysisTool::claude).size(), 3u);
}

TEST(AnalysisExecutableResolverTest, ResolveAnswersTheFirstExecutableCandidate) {
  for (const char* system : {"/home/linuxbrew/.linuxbrew/bin/codex", "/usr/local/bin/codex"}) {
    if (isExecutableFile(system)) GTEST_SKIP() << "this machine has " << system;
  }
  testing::TempDir dirs;
  const fs::path first = dirs.path() / "first" / "codex";
  const fs::path second = dirs.path() / "second" / "codex";
  const fs::path home = paths::homeDirectory() / ".local/bin/codex";
  ScopedEnv env;
  env.set("PATH", (dirs.path() / "first").string() + ":" + (dirs.path() / "second").string());

  EXPECT_EQ(resolve(AnalysisTool::codex, ""), std::nullopt);
  makeFile(second, true);
  EXPECT_EQ(resolve(AnalysisTool::codex, ""), second);
  makeFile(first, false);  // present but not executable: skipped
  EXPECT_EQ(resolve(AnalysisTool::codex, ""), second);
  fs::permissions(first, fs::perms::owner_all);
  EXPECT_EQ(resolve(AnalysisTool::codex, ""), first);
  makeFile(home, true);  // install locations come before the path
  EXPECT_EQ(resolve(AnalysisTool::codex, " \t\n"), home);
  fs::remove(home);
  fs::create_directories(home);  // a directory is not an executable file
  EXPECT_EQ(resolve(AnalysisTool::codex, ""), first);
  fs::remove(home);
}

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
  EXPECT_EQ(resolve(AnalysisTool::localCommand, (dir.path() / "tool").string()),
            dir.path() / "tool");

  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(resolve(AnalysisTool::claude, "./sub/../tool"), dir.path() / "tool");
  fs::current_path(before);
}

}  // namespace
}  // namespace mevaro
