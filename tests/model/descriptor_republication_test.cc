// bridge.json seen by a reader that polls it while the model republishes it a thousand
// times: every read finds a complete, valid, owner-only descriptor, and versions never go
// backwards.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "model/bridge_model.h"
#include "support/pumped_executor.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

using nlohmann::json;

// Always reports port 40404, which readOnce requires. It is never paused and has no requests in
// flight, so between publications only the update summary changes.
class FixedServer : public BridgeModel::Server {
 public:
  Result<std::uint16_t, std::error_code> start() override { return std::uint16_t{40404}; }
  void stop() override {}
  bool paused() const override { return false; }
  void setPaused(bool) override {}
  int requestsInFlight() const override { return 0; }
};

// Every survey reports one usable Claude Code, which makes availableTools ["claude"]. run()
// returns empty text.
class NoTools : public BridgeToolRunning {
 public:
  std::vector<BridgeToolStatus> toolStatuses() override {
    return {BridgeToolStatus{AnalysisTool::claude, "/opt/claude", "2.0", true, "x", {}}};
  }
  Result<std::string, BridgeRunError> run(AnalysisTool, const std::optional<std::string>&,
                                          const SharedText&, std::stop_token) override {
    return std::string();
  }
};

// What one read of the file found.
struct Reading {
  // The enumerators' order is used as the index into the test's five outcome counters.
  enum class Outcome { valid, missing, unreadable, badMode, invalid } outcome;
  int version = -1;  // the number in updates.availableVersion, -1 before the first update
};

Reading readOnce(const std::filesystem::path& file, const std::string& token) {
  // Mode and content are both taken from this one descriptor, so they describe the same file even
  // if the path is replaced during the read.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // Only ENOENT counts as missing; any other open failure is unreadable.
  if (fd < 0) return {errno == ENOENT ? Reading::Outcome::missing : Reading::Outcome::unreadable};
  struct stat info {};
  std::string text;
  bool ok = ::fstat(fd, &info) == 0;
  char buffer[4096];
  // read() returning 0 ends the loop at end of file, and a negative result clears ok to stop it
  // with an error.
  for (ssize_t n; ok && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      ok = false;
    } else {
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!ok) return {Reading::Outcome::unreadable};
  // The 07777 mask keeps all permission bits, including set-id and sticky, so only exactly 0600
  // passes.
  if ((info.st_mode & 07777) != 0600) return {Reading::Outcome::badMode};

  const json object = json::parse(text, nullptr, false);
  if (object.is_discarded() || !object.is_object() || object.value("schemaVersion", 0) != 1 ||
      object.value("port", 0) != 40404 || object.value("token", "") != token ||
      !object.contains("startedAt") || !object.contains("processIdentifier") ||
      object.value("availableTools", json()) != json::array({"claude"})) {
    return {Reading::Outcome::invalid};
  }
  if (!object.contains("updates")) return {Reading::Outcome::valid};
  const std::string version = object["updates"].value("availableVersion", "");
  if (version.rfind("1.0.", 0) != 0) return {Reading::Outcome::invalid};
  // For example, "1.0.42" has substr(4) "42", giving version 42.
  return {Reading::Outcome::valid, std::stoi(version.substr(4))};
}

TEST(DescriptorRepublication, AReaderNeverSeesAPartialOrInvalidFile) {
  constexpr int kRepublications = 1000;
  testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "container" / "bridge.json";
  // Permissions must not depend on the creator's mask.
  const mode_t oldMask = ::umask(0);

  testing::PumpedExecutor executor;
  BridgeModel::Options options;
  options.makeServer = [](const std::string&, const std::shared_ptr<BridgeToolRunning>&,
                          const std::shared_ptr<BridgeActiveTasks>&) {
    return std::make_shared<FixedServer>();
  };
  options.ownDefaults = UserDefaults(dir.path() / "own.json");
  options.loginItem = LoginItem(dir.path() / "autostart.desktop", "/usr/bin/mevaro-bridge");
  options.terminateAllProcesses = [](std::chrono::duration<double>) {};
  options.listenForLanguageChanges = false;
  auto made = BridgeModel::create(
      executor, std::make_shared<NoTools>(), BridgeDescriptorStore(file),
      BridgeLocalCommandStore(UserDefaults(dir.path() / "own.json")), std::move(options));
  ASSERT_TRUE(made.has_value());
  std::shared_ptr<BridgeModel> model = std::move(*made);
  model->start();
  // The reader must start with the file already present; an earlier start would count missing
  // reads.
  ASSERT_TRUE(
      executor.runUntil([&] { return model->hasPublished() && !model->isRefreshingTools(); }));

  const std::string token = model->token();
  std::atomic<bool> done = false;
  std::atomic<int> reads = 0;
  std::array<std::atomic<int>, 5> outcomes{};
  std::atomic<int> backwards = 0;
  // Touched only by the reader thread, and read here only after join().
  std::set<int> seen;
  std::thread reader([&] {
    int last = -1;
    // Bounded by count as well as by the writer finishing.
    for (int i = 0; i < 10'000'000 && !done; ++i) {
      const Reading r = readOnce(file, token);
      ++outcomes[static_cast<std::size_t>(r.outcome)];
      ++reads;
      if (r.outcome != Reading::Outcome::valid) continue;
      // Compared only across valid reads. last starts at -1, so a read without updates (version
      // -1) never counts as going backwards.
      if (r.version < last) ++backwards;
      last = r.version;
      seen.insert(r.version);
    }
  });

  for (int i = 0; i < kRepublications; ++i) {
    model->setUpdateSummary(
        BridgeUpdateSummary{i % 2 == 0, std::nullopt, "1.0." + std::to_string(i), std::nullopt});
    // Runs whatever the change posted to the main thread before the next summary is set.
    executor.runPending();
  }
  done = true;
  reader.join();
  ::umask(oldMask);

  EXPECT_EQ(model->descriptorError(), std::nullopt);
  EXPECT_EQ(outcomes[static_cast<std::size_t>(Reading::Outcome::missing)], 0);
  EXPECT_EQ(outcomes[static_cast<std::size_t>(Reading::Outcome::unreadable)], 0);
  EXPECT_EQ(outcomes[static_cast<std::size_t>(Reading::Outcome::badMode)], 0);
  EXPECT_EQ(outcomes[static_cast<std::size_t>(Reading::Outcome::invalid)], 0);
  EXPECT_EQ(backwards, 0);
  // The reader really overlapped the writer.
  EXPECT_GT(seen.size(), 10u) << reads << " reads";
  // The last summary set was "1.0.999".
  EXPECT_EQ(readOnce(file, token).version, kRepublications - 1);

  // Nothing but the file is left in the directory.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  // No temporary or leftover files remain beside bridge.json after a thousand rewrites.
  EXPECT_EQ(names, std::vector<std::string>{"bridge.json"});

  model->shutDown();
  // Shutting down removes the descriptor.
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace mevaro
