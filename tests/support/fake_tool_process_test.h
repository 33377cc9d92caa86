#pragma once

// The base of the tests that run one of the fake tools of tests/fixtures through the real
// process runner. A fake reads its behaviour from <PREFIX>_MODE and records what it saw in
// files named <PREFIX>_RECORD + a suffix (".argv", ".stdin", ".cwd", ".pid", ...); both
// variables are set for the test only.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "analysis/cli_analysis_provider.h"
#include "analysis/process_runner.h"
#include "support/process_files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace mevaro::testing {

class FakeToolProcessTest : public ::testing::Test {
 protected:
  // `fixture`: the fake's file name in tests/fixtures; `prefix`: its variables' prefix
  // ("FAKE_CODEX"); `gracePeriod`: the runner's time between SIGTERM and SIGKILL.
  FakeToolProcessTest(AnalysisTool tool, const std::string& fixture, std::string prefix,
                      std::chrono::duration<double> gracePeriod)
      : prefix_(std::move(prefix)) {
    provider_.tool = tool;
    provider_.executableURL = std::filesystem::path(MEVARO_TEST_FIXTURES_DIR) / fixture;
    provider_.runner = std::make_shared<AnalysisProcessRunner>(
        static_cast<std::int64_t>(maximumStructuredOutputBytes), gracePeriod);
    env_.set(prefix_ + "_RECORD", record_.string());
  }

  void mode(const std::string& name) { env_.set(prefix_ + "_MODE", name); }
  std::filesystem::path recordFile(const char* suffix) const { return record_.string() + suffix; }
  std::string recorded(const char* suffix) const { return readFile(recordFile(suffix)); }
  pid_t recordedPid(const char* suffix) const { return testing::recordedPid(recordFile(suffix)); }

  TempDir records_;
  std::filesystem::path record_ = records_.path() / "run";
  ScopedEnv env_;
  CLIAnalysisProvider provider_;

 private:
  std::string prefix_;
};

}  // namespace mevaro::testing
