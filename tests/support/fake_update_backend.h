/*
 * A fake update backend for driving the update controller in tests. The controller's answers come
 * from the public fields, which the test sets beforehand. Each call counts or records itself under
 * mutex_, so the test thread can read the getters while worker threads call in. replace() can be
 * held with holdReplace() and let go with releaseReplace() through a condition variable, so a test
 * can look at the controller mid-replacement. The current build is fixed at 10 and the default
 * feed offers build 11.
 */
#pragma once

// A BridgeUpdateBackend that answers what the test sets and records what it was asked. The
// replacement can be held, to look at the controller while it runs. Answers are set before
// the controller asks; the worker threads read them under the lock.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "update/bridge_update_backend.h"
#include "update/https/update_host.h"

namespace mevaro::testing {

// A valid manifest of `build` ("1.<build>") on the update host.
inline BridgeUpdateManifest manifestOfBuild(std::int64_t build,
                                            std::string minimumSystemVersion = "2.17") {
  // For build 11 this gives version "1.11" and a URL ending in
  // /bridge/MevaroCLIBridge-11.squashfs. The parse result is dereferenced, so updateHost() must
  // form a URL that parses.
  const std::string host(updateHost());
  BridgeUpdateManifest manifest;
  manifest.version = "1." + std::to_string(build);
  manifest.build = build;
  manifest.minimumSystemVersion = std::move(minimumSystemVersion);
  manifest.url = *WebURL::parse("https://" + host + "/bridge/MevaroCLIBridge-" +
                                std::to_string(build) + ".squashfs");
  // 64 characters is the length of a hex SHA-256 digest, so the manifest has the right shape
  // without matching any real content.
  manifest.sha256 = std::string(64, 'a');
  manifest.size = 1000;
  return manifest;
}

class FakeUpdateBackend final : public BridgeUpdateBackend {
 public:
  std::int64_t currentBuild() const override { return 10; }
  SystemVersion systemVersion() const override { return {2, 36, 0}; }

  Result<BridgeUpdateManifest, BridgeUpdateError> fetchManifest(const std::stop_token&) override {
    std::lock_guard lock(mutex_);
    // A call is counted even when feed holds an error, and the answer is copied out under the
    // lock.
    ++fetches_;
    return feed;
  }
  Result<StagedUpdate, BridgeUpdateFailure> stage(const BridgeUpdateManifest& manifest,
                                                  const std::stop_token&) override {
    std::lock_guard lock(mutex_);
    ++stages_;
    // A stage that fails is still counted. On success the manifest comes back with fixed /work
    // paths, whose workDirectory is what discard() later records.
    if (stageFailure) return makeUnexpected(*stageFailure);
    return StagedUpdate{manifest, "/work/image.squashfs", "/work/Mevaro CLI Bridge.app", "/work"};
  }
  void sweepLeftovers() override {
    std::lock_guard lock(mutex_);
    // Only the calling thread is kept, so a test can check which thread the sweep ran on.
    sweepThreads_.push_back(std::this_thread::get_id());
  }
  Result<void, BridgeUpdateError> replace(const StagedUpdate&) override {
    std::unique_lock lock(mutex_);
    ++replaces_;
    // The count rises and waiters are woken before blocking, so a test polling replaces() sees the
    // call while it is held. wait() releases mutex_, which lets the getters and releaseReplace()
    // take the lock.
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holdReplace_; });
    return replaceAnswer;
  }
  Result<void, BridgeUpdateError> putBack(const StagedUpdate&) override {
    std::lock_guard lock(mutex_);
    ++putBacks_;
    return putBackAnswer;
  }
  bool canReplace() const override { return replaceable; }
  void discard(const StagedUpdate& staged) override {
    std::lock_guard lock(mutex_);
    discarded_.push_back(staged.workDirectory);
  }
  Result<std::filesystem::path, BridgeSystemError> keepImageForManualInstall(
      const StagedUpdate&) override {
    std::lock_guard lock(mutex_);
    ++keeps_;
    return keepAnswer;
  }
  Result<void, BridgeSystemError> relaunch(const StagedUpdate&, std::int32_t pid) override {
    std::lock_guard lock(mutex_);
    relaunches_.push_back(pid);
    return relaunchAnswer;
  }

  void holdReplace() {
    std::lock_guard lock(mutex_);
    holdReplace_ = true;
  }
  // The flag is cleared under the lock and waiters are notified after it is dropped, so a woken
  // replace() can take mutex_ at once. Its predicate then sees the new value.
  void releaseReplace() {
    {
      std::lock_guard lock(mutex_);
      holdReplace_ = false;
    }
    changed_.notify_all();
  }
  int fetches() const {
    std::lock_guard lock(mutex_);
    return fetches_;
  }
  int stages() const {
    std::lock_guard lock(mutex_);
    return stages_;
  }
  int replaces() const {
    std::lock_guard lock(mutex_);
    return replaces_;
  }
  int putBacks() const {
    std::lock_guard lock(mutex_);
    return putBacks_;
  }
  int keeps() const {
    std::lock_guard lock(mutex_);
    return keeps_;
  }
  std::vector<std::filesystem::path> discarded() const {
    std::lock_guard lock(mutex_);
    return discarded_;
  }
  // The threads sweepLeftovers() ran on, one per call.
  std::vector<std::thread::id> sweepThreads() const {
    std::lock_guard lock(mutex_);
    return sweepThreads_;
  }
  std::vector<std::int32_t> relaunches() const {
    std::lock_guard lock(mutex_);
    return relaunches_;
  }

  // Set before the controller asks.
  Result<BridgeUpdateManifest, BridgeUpdateError> feed = manifestOfBuild(11);
  // When empty, stage() succeeds.
  std::optional<BridgeUpdateFailure> stageFailure;
  Result<void, BridgeUpdateError> replaceAnswer;
  Result<void, BridgeUpdateError> putBackAnswer;
  bool replaceable = true;
  Result<std::filesystem::path, BridgeSystemError> keepAnswer =
      std::filesystem::path("/home/u/Downloads/MevaroCLIBridge-11.squashfs");
  Result<void, BridgeSystemError> relaunchAnswer;

 private:
  // mutable so the const getters can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool holdReplace_ = false;
  int fetches_ = 0;
  int stages_ = 0;
  int replaces_ = 0;
  int putBacks_ = 0;
  int keeps_ = 0;
  std::vector<std::filesystem::path> discarded_;
  std::vector<std::int32_t> relaunches_;
  std::vector<std::thread::id> sweepThreads_;
};

}  // namespace mevaro::testing
