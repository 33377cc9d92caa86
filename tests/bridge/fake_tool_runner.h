#pragma once

// A recording BridgeToolRunning for endpoint tests: reports scripted statuses, records every
// run, answers a scripted result, and can hold a run until the request is cancelled.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "bridge/tool_running.h"

namespace mevaro::testing {

class FakeToolRunner : public BridgeToolRunning {
 public:
  struct Call {
    AnalysisTool tool;
    std::optional<std::string> model;
    SharedText promptText;
  };

  // Scripted before use; not changed while a request runs.
  std::vector<BridgeToolStatus> statuses;
  Result<std::string, BridgeRunError> answer = std::string("# Notes");
  // When set, run() waits until its stop token is triggered before it answers.
  bool holdUntilCancelled = false;
  // Called inside run(), after the call is recorded; lets a test look around mid-run.
  std::function<void()> duringRun;

  std::vector<BridgeToolStatus> toolStatuses() override {
    std::lock_guard lock(mutex_);
    ++statusCalls_;
    return statuses;
  }

  Result<std::string, BridgeRunError> run(AnalysisTool tool,
                                          const std::optional<std::string>& model,
                                          const SharedText& promptText,
                                          std::stop_token stop) override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({tool, model, promptText});
      running_ = true;
    }
    changed_.notify_all();
    if (duringRun) duringRun();
    if (holdUntilCancelled) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, stop, [] { return false; });
    }
    return answer;
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int statusCalls() const {
    std::lock_guard lock(mutex_);
    return statusCalls_;
  }
  // True once a run has started; false if none did within `deadline`.
  bool waitUntilRunning(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [this] { return running_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<Call> calls_;
  int statusCalls_ = 0;
  bool running_ = false;
};

}  // namespace mevaro::testing
