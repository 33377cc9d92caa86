#pragma once

// A machine of its own for tests in which the bridge looks for tools: HOME and PATH point
// into a fresh directory, so the tools a test installs there are found and the developer's
// own installations in their home directory or along their search path are not (the variables
// that move install places are cleared). The resolver also looks in fixed system locations
// (/usr/local/bin, /snap/bin, the Linux Homebrew prefix)
// that a test cannot redirect; foreignTools() names whatever it would find there, and tests
// whose outcome depends on what is installed skip when that list is not empty.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "analysis/analysis_tool.h"
#include "analysis/executable_resolver.h"
#include "analysis/tool_install_places.h"

#include "localcommand/local_command_store.h"
#include "platform/user_defaults.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace mevaro::testing {

class FakeToolMachine {
 public:
  FakeToolMachine() {
    std::filesystem::create_directories(homeBin());
    std::filesystem::create_directories(bin());
    for (const std::string& name : ToolInstallPlaces::variables()) env_.unset(name);
    env_.set("HOME", home().string());
    env_.set("PATH", bin().string());
  }

  std::filesystem::path root() const { return root_.path(); }
  std::filesystem::path home() const { return root_.path() / "home"; }
  // Where the tools' own installers put them; searched before PATH.
  std::filesystem::path homeBin() const { return home() / ".local" / "bin"; }
  // The only directory on PATH unless a test adds more.
  std::filesystem::path bin() const { return root_.path() / "bin"; }

  // Puts `directory` (created if needed) on PATH after bin().
  void addToPath(const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    env_.set("PATH", bin().string() + ":" + directory.string());
  }

  // Executables of the bridged tools that the resolver would find outside this machine.
  std::vector<std::filesystem::path> foreignTools() const {
    std::vector<std::filesystem::path> found;
    for (const AnalysisTool tool :
         {AnalysisTool::claude, AnalysisTool::codex, AnalysisTool::antigravity}) {
      for (const auto& candidate : AnalysisExecutableResolver::candidates(tool)) {
        const bool inside = candidate.string().starts_with(root_.path().string() + "/");
        if (!inside && isExecutableFile(candidate)) found.push_back(candidate);
      }
    }
    return found;
  }

  // Writes an executable shell script; `body` follows the "#!/bin/sh" line. PATH holds only
  // test directories, so scripts use built-ins or absolute paths.
  static std::filesystem::path installScript(const std::filesystem::path& path,
                                             const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  // A copy of one of the fake tool programs of tests/fixtures ("fake-claude", "fake-codex",
  // "fake-agy") at `path`.
  static std::filesystem::path installFake(const std::string& fake,
                                           const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(std::filesystem::path(MEVARO_TEST_FIXTURES_DIR) / fake, path,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

 private:
  TempDir root_{"mevaro-tools-"};
  ScopedEnv env_;
};

// A test on a FakeToolMachine, skipped when a real tool sits in a fixed install location;
// its local command settings live in a defaults domain of the machine's own.
class FakeToolMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::filesystem::path& tool : machine_.foreignTools()) {
      GTEST_SKIP() << "this machine has " << tool
                   << " in a fixed install location, which would be found instead of the fakes";
    }
  }

  BridgeLocalCommandStore store() const {
    return BridgeLocalCommandStore(UserDefaults(machine_.root() / "defaults.json"));
  }

  FakeToolMachine machine_;
};

}  // namespace mevaro::testing
