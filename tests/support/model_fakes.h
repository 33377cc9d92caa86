#pragma once

// Fakes for tests that drive a BridgeModel: a server that answers scripted start results, a
// factory that records what each server was made with, and a tool runner whose surveys
// answer scripted statuses and can be held.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/bridge_model.h"

namespace mevaro::testing {

class FakeServer : public BridgeModel::Server {
 public:
  explicit FakeServer(Result<std::uint16_t, std::error_code> result) : result_(std::move(result)) {}
  Result<std::uint16_t, std::error_code> start() override { return result_; }
  void stop() override { ++stops; }
  bool paused() const override { return paused_; }
  void setPaused(bool paused) override {
    paused_ = paused;
    ++pauseChanges;
  }
  int requestsInFlight() const override { return inFlight; }
  void onRequestsDrained(const std::function<void()>& drained) override {
    std::lock_guard lock(drainedMutex_);
    drained_ = drained;
  }

  bool drainedHandlerSet() {
    std::lock_guard lock(drainedMutex_);
    return static_cast<bool>(drained_);
  }
  // Calls the drained handler from a thread of its own, as the real server does, and waits.
  void announceDrained() {
    std::function<void()> drained;
    {
      std::lock_guard lock(drainedMutex_);
      drained = drained_;
    }
    if (drained) std::thread(drained).join();
  }

  std::atomic<int> stops{0};
  std::atomic<int> inFlight{0};      // what requestsInFlight() answers
  std::atomic<int> pauseChanges{0};  // calls of setPaused()

 private:
  Result<std::uint16_t, std::error_code> result_;
  std::atomic<bool> paused_ = false;
  std::mutex drainedMutex_;
  std::function<void()> drained_;
};

// Makes one FakeServer per start, answering the scripted results in order (the last one
// repeats), and records what each was made with.
struct ServerRecorder {
  std::vector<Result<std::uint16_t, std::error_code>> results{std::uint16_t{48123}};
  std::vector<std::shared_ptr<FakeServer>> made;
  std::vector<std::string> tokens;
  std::vector<std::shared_ptr<BridgeActiveTasks>> registries;

  BridgeModel::ServerFactory factory() {
    return [this](const std::string& token, std::shared_ptr<BridgeToolRunning>,
                  std::shared_ptr<BridgeActiveTasks> activeTasks) {
      const auto& result = results[std::min(made.size(), results.size() - 1)];
      made.push_back(std::make_shared<FakeServer>(result));
      tokens.push_back(token);
      registries.push_back(std::move(activeTasks));
      return made.back();
    };
  }
};

// Answers scripted statuses; while `hold` is set, every survey waits for release().
class SurveyRunner : public BridgeToolRunning {
 public:
  std::vector<BridgeToolStatus> toolStatuses() override {
    std::unique_lock lock(mutex_);
    ++surveys_;
    maxConcurrent_ = std::max(maxConcurrent_, ++running_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_; });
    --running_;
    return statuses_;
  }
  Result<std::string, BridgeRunError> run(AnalysisTool, const std::optional<std::string>&,
                                          const SharedText&, std::stop_token) override {
    return std::string("# Notes");
  }

  void setStatuses(std::vector<BridgeToolStatus> statuses) {
    std::lock_guard lock(mutex_);
    statuses_ = std::move(statuses);
  }
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      hold_ = false;
    }
    changed_.notify_all();
  }
  int surveys() const {
    std::lock_guard lock(mutex_);
    return surveys_;
  }
  int maxConcurrent() const {
    std::lock_guard lock(mutex_);
    return maxConcurrent_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<BridgeToolStatus> statuses_;
  bool hold_ = false;
  int surveys_ = 0;
  int running_ = 0;
  int maxConcurrent_ = 0;
};

// A model over `servers` and `runner` with its files in `dir` (defaults, autostart entry,
// container/bridge.json), no language notices, and `terminate` as its end of all analyses.
inline std::shared_ptr<BridgeModel> makeFakeModel(
    MainThreadExecutor& executor, std::shared_ptr<BridgeToolRunning> runner,
    ServerRecorder& servers, const std::filesystem::path& dir,
    std::function<void(std::chrono::duration<double>)> terminate =
        [](std::chrono::duration<double>) {}) {
  BridgeModel::Options o;
  o.makeServer = servers.factory();
  o.ownDefaults = UserDefaults(dir / "own.json");
  o.loginItem = LoginItem(dir / "autostart.desktop", "/usr/bin/mevaro-bridge");
  o.terminateAllProcesses = std::move(terminate);
  o.listenForLanguageChanges = false;
  auto made = BridgeModel::create(
      executor, std::move(runner), BridgeDescriptorStore(dir / "container" / "bridge.json"),
      BridgeLocalCommandStore(UserDefaults(dir / "own.json")), std::move(o));
  return made ? std::move(*made) : nullptr;
}

}  // namespace mevaro::testing
