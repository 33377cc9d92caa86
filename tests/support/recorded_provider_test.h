#pragma once

// The base of the tests that drive one tool's branch of the CLI provider against a recording
// runner: no process starts. The tool's executable is a stand-in script in a directory of its
// own (the provider checks it exists and is executable); what each "run" answers is the
// test's `runner_->respond`.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "analysis/cli_analysis_provider.h"
#include "support/files.h"
#include "support/recording_command_runner.h"
#include "support/temp_dir.h"

namespace mevaro::testing {

class RecordedProviderTest : public ::testing::Test {
 protected:
  // `executable`: the file name the tool's stand-in gets ("codex", "agy").
  RecordedProviderTest(AnalysisTool tool, const std::string& executable) {
    provider_.tool = tool;
    provider_.executableURL = bin_.path() / executable;
    writeFile(provider_.executableURL, "#!/bin/sh\n", std::filesystem::perms::owner_all);
    provider_.runner = runner_;
  }

  TempDir bin_;
  std::shared_ptr<RecordingCommandRunner> runner_ = std::make_shared<RecordingCommandRunner>();
  CLIAnalysisProvider provider_;
};

}  // namespace mevaro::testing
