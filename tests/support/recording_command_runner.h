#pragma once

// A fake AnalysisCommandRunning that records every command it is given and answers with
// whatever `respond` returns. `respond` runs while the "process" would run, so it can look
// at the work directory as the tool would see it. Like a real runner, it answers
// CancellationError when the stop token has been triggered.

#include <functional>
#include <mutex>
#include <vector>

#include "analysis/analysis_command.h"

namespace mevaro::testing {

class RecordingCommandRunner : public AnalysisCommandRunning {
 public:
  using Response = Result<AnalysisCommandResult, AnalysisFailure>;

  struct Call {
    AnalysisCommand command;
    AnalysisTool tool;
  };

  std::function<Response(const AnalysisCommand&)> respond = [](const AnalysisCommand&) {
    return Response(AnalysisCommandResult{});
  };

  Response run(const AnalysisCommand& command, AnalysisTool tool, std::stop_token stop) override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({command, tool});
    }
    if (stop.stop_requested()) return makeUnexpected(AnalysisFailure(CancellationError{}));
    return respond(command);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Answers every run with this exit code and output.
  void answer(int exitCode, std::string standardOutput, std::string standardError = {}) {
    respond = [=](const AnalysisCommand&) {
      return Response(AnalysisCommandResult{exitCode, standardOutput, standardError});
    };
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace mevaro::testing
