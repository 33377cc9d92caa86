// Starts the bridge executable as a user would, with empty HOME and XDG directories and no
// AI tools on PATH, talks to it over the loopback socket it publishes, and ends it with the
// system's termination signals.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/loopback_http.h"
#include "support/process_files.h"
#include "support/scoped_umask.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

extern char** environ;

namespace mevaro {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::bodyOf;
using testing::readToEnd;
using testing::roundTrip;
using testing::sendRequest;

class BridgeProcess {
 public:
  // `bridgeDefaults`: the JSON text of the bridge's own defaults domain, if any. `errorFile`:
  // where its standard error goes, if not to the test's.
  explicit BridgeProcess(const std::filesystem::path& root, const std::string& bridgeDefaults = {},
                         const std::optional<std::filesystem::path>& errorFile = std::nullopt)
      : root_(root) {
    for (const char* dir : {"home", "config", "data", "tmp", "empty-bin"}) {
      std::filesystem::create_directories(root / dir);
    }
    if (!bridgeDefaults.empty()) {
      std::ofstream(root / "config" / "net.lumquist.mevaro.bridge.json") << bridgeDefaults;
    }
    std::vector<std::string> environment = {
        "HOME=" + (root / "home").string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(),
        "XDG_DATA_HOME=" + (root / "data").string(),
        "TMPDIR=" + (root / "tmp").string(),
        "PATH=" + (root / "empty-bin").string(),
    };
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(MEVARO_BRIDGE_EXECUTABLE), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (errorFile) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile->c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (posix_spawn(&pid_, MEVARO_BRIDGE_EXECUTABLE, &actions, nullptr, argv, envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }

  ~BridgeProcess() {
    if (pid_ > 0 && !exitStatus_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path descriptorFile() const {
    return root_ / "data" / "Q4ZT7RW2NX.net.lumquist.mevaro" / "bridge.json";
  }

  // The published descriptor, once it is there and complete.
  std::optional<json> waitForDescriptor(std::chrono::milliseconds deadline = 20s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream in(descriptorFile());
      if (in) {
        json object = json::parse(in, nullptr, false);
        if (!object.is_discarded()) return object;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // The wait status once the process has ended, or nothing after the deadline.
  std::optional<int> waitForExit(std::chrono::milliseconds deadline = 20s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exitStatus_ = status;
        return status;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

 private:
  std::filesystem::path root_;
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
};

TEST(BridgeProcessTest, PublishesServesAndCleansUpOnEachTerminationSignal) {
  static const struct {
    const char* name;
    int signal;
  } kCases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    BridgeProcess bridge(root.path());
    ASSERT_GT(bridge.pid(), 0);

    const auto descriptor = bridge.waitForDescriptor();
    ASSERT_TRUE(descriptor.has_value());
    struct stat info {};
    ASSERT_EQ(stat(bridge.descriptorFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ((*descriptor)["processIdentifier"], bridge.pid());
    ASSERT_TRUE((*descriptor)["availableTools"].is_array());
    const std::string token = (*descriptor)["token"];
    EXPECT_EQ(token.size(), 64u);
    const std::uint16_t port = (*descriptor)["port"];

    const std::string models =
        roundTrip(port, "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                            token + "\r\n\r\n");
    EXPECT_EQ(models.rfind("HTTP/1.1 200", 0), 0u) << models;
    // No tool is on PATH; whatever an install location outside it holds, the served list and
    // the published one agree.
    const json list = json::parse(bodyOf(models), nullptr, false);
    ASSERT_FALSE(list.is_discarded());
    json ids = json::array();
    for (const auto& model : list["data"]) ids.push_back(model["id"]);
    EXPECT_EQ(ids, (*descriptor)["availableTools"]);
    const std::string refused =
        roundTrip(port, "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                            std::string(64, '0') + "\r\n\r\n");
    EXPECT_EQ(refused.rfind("HTTP/1.1 401", 0), 0u) << refused;

    ASSERT_EQ(kill(bridge.pid(), c.signal), 0);
    const auto status = bridge.waitForExit();
    ASSERT_TRUE(status.has_value()) << "the bridge did not end";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_FALSE(std::filesystem::exists(bridge.descriptorFile()));
    EXPECT_TRUE(std::filesystem::is_empty(bridge.descriptorFile().parent_path()))
        << "no temporary file left behind";
  }
}

// The headless bridge maps only what serving needs: the toolkit, the update's transport and
// crypto, and the libraries they bring are loaded when (and if) they are used. Each of them
// costs a megabyte or more of resident memory from the moment it is mapped.
TEST(BridgeProcessTest, ServingMapsNoLibraryOfTheToolkitOrTheUpdate) {
  testing::TempDir root;
  BridgeProcess bridge(root.path());
  ASSERT_GT(bridge.pid(), 0);
  const auto descriptor = bridge.waitForDescriptor();
  ASSERT_TRUE(descriptor.has_value());
  const std::string models =
      roundTrip((*descriptor)["port"],
                "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                    std::string((*descriptor)["token"]) + "\r\n\r\n");
  EXPECT_EQ(models.rfind("HTTP/1.1 200", 0), 0u) << models;

  std::ifstream maps("/proc/" + std::to_string(bridge.pid()) + "/maps");
  std::stringstream mapped;
  mapped << maps.rdbuf();
  ASSERT_FALSE(mapped.str().empty());
  for (const char* library :
       {"libQt6", "libcurl", "libcrypto", "libssl", "libgnutls", "libboost"}) {
    SCOPED_TRACE(library);
    EXPECT_EQ(mapped.str().find(library), std::string::npos);
  }
}

// Asks the bridge of `descriptor` for a completion by the local command; the connected
// socket, or -1.
int sendLocalCompletion(const json& descriptor) {
  const std::string body = R"({"model":"local","messages":[{"role":"user","content":"Hi"}]})";
  return sendRequest(
      descriptor["port"],
      "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
          std::string(descriptor["token"]) + "\r\nContent-Type: application/json\r\n" +
          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(BridgeProcessTest, TerminationEndsARunningAnalysisAndItsWorkDirectory) {
  testing::TempDir root;
  const auto pidFile = root.path() / "analysis.pid";
  // The local command: a shell that records its process id and then takes its time.
  const json defaults = {
      {"BridgeLocalCommandExecutablePath", "/bin/sh"},
      {"BridgeLocalCommandArguments",
       {"-c", "echo $$ > '" + pidFile.string() + "'; exec /bin/sleep 60"}},
      {"BridgeLocalCommandEnabled", true},
  };
  BridgeProcess bridge(root.path(), defaults.dump());
  ASSERT_GT(bridge.pid(), 0);
  const auto descriptor = bridge.waitForDescriptor();
  ASSERT_TRUE(descriptor.has_value());
  EXPECT_EQ((*descriptor)["availableTools"].back(), "local");

  const int client = sendLocalCompletion(*descriptor);
  ASSERT_GE(client, 0);
  pid_t analysis = 0;
  for (int i = 0; i < 1000 && analysis == 0; ++i) {
    std::ifstream(pidFile) >> analysis;
    if (analysis == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(analysis, 0) << "the local command did not start";
  EXPECT_FALSE(testing::hasEnded(analysis));

  ASSERT_EQ(kill(bridge.pid(), SIGTERM), 0);
  const auto status = bridge.waitForExit();
  ASSERT_TRUE(status.has_value()) << "the bridge did not end";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_TRUE(testing::hasEnded(analysis));
  EXPECT_FALSE(std::filesystem::exists(bridge.descriptorFile()));
  EXPECT_TRUE(std::filesystem::is_empty(root.path() / "tmp")) << "the work directory is gone";
  readToEnd(client);
}

TEST(BridgeProcessTest, ABridgeKilledMidRunTakesEveryProcessOfTheRunWithIt) {
  testing::TempDir root;
  const auto pidFile = root.path() / "analysis.pid";
  // The local command starts a descendant that leaves its group and session, ignores SIGTERM
  // and holds the outputs, then waits; neither ends by itself within the test.
  const json defaults = {
      {"BridgeLocalCommandExecutablePath", testing::testChildPath().string()},
      {"BridgeLocalCommandArguments",
       {"--pid-file", pidFile.string(), "setsid-descendant", "60", "holds-output",
        "ignores-sigterm", "parent-waits"}},
      {"BridgeLocalCommandEnabled", true},
  };
  BridgeProcess bridge(root.path(), defaults.dump());
  ASSERT_GT(bridge.pid(), 0);
  const auto descriptor = bridge.waitForDescriptor();
  ASSERT_TRUE(descriptor.has_value());
  const int client = sendLocalCompletion(*descriptor);
  ASSERT_GE(client, 0);
  const pid_t program = testing::waitForPidFile(pidFile);
  ASSERT_GT(program, 0) << "the local command did not start";
  const pid_t descendant = testing::recordedPid(pidFile.string() + ".descendant");
  ASSERT_GT(descendant, 0);

  // No handler, no clean-up code of the bridge runs.
  ASSERT_EQ(kill(bridge.pid(), SIGKILL), 0);
  ASSERT_TRUE(bridge.waitForExit().has_value());
  EXPECT_TRUE(testing::eventually([&] { return testing::hasEnded(program); }, 5s));
  EXPECT_TRUE(testing::eventually([&] { return testing::hasEnded(descendant); }, 5s));
  readToEnd(client);
}

TEST(BridgeProcessTest, StartsOverDamagedDefaultsAndPublishesOwnerOnlyUnderAnOpenUmask) {
  testing::TempDir root;
  // 100,000 levels in a member the bridge does not own: beyond what a recursive reader or
  // writer survives.
  const std::string damaged = R"({"AppleLanguages": ["de"], "deep": )" + std::string(100'000, '[') +
                              std::string(100'000, ']') + "}";
  std::filesystem::create_directories(root.path() / "config");
  std::ofstream(root.path() / "config" / "Q4ZT7RW2NX.net.lumquist.mevaro.json")
      << R"({"mevaroInterfaceLanguage": "cs", "deep": )" + std::string(100'000, '{') + "}";
  std::optional<BridgeProcess> bridge;
  {
    testing::ScopedUmask umask(0);
    bridge.emplace(root.path(), damaged);
  }
  ASSERT_GT(bridge->pid(), 0);
  ASSERT_TRUE(bridge->waitForDescriptor().has_value());

  EXPECT_EQ(testing::readFile(root.path() / "config" / "net.lumquist.mevaro.bridge.json"), damaged)
      << "a damaged domain is never rewritten";
  EXPECT_EQ(testing::permissionBits(bridge->descriptorFile()), 0600u);
  EXPECT_EQ(testing::permissionBits(bridge->descriptorFile().parent_path()), 0700u);
  ASSERT_EQ(kill(bridge->pid(), SIGTERM), 0);
  const auto status = bridge->waitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(BridgeProcessTest, OneBridgePerUserAndACrashedOneDoesNotBlockTheNext) {
  testing::TempDir root;
  const auto errors = [&](int n) { return root.path() / ("stderr-" + std::to_string(n)); };
  // Two starts at once: one runs, the other names it and exits 0.
  std::optional<BridgeProcess> first, second;
  first.emplace(root.path(), "", errors(1));
  second.emplace(root.path(), "", errors(2));
  ASSERT_GT(first->pid(), 0);
  ASSERT_GT(second->pid(), 0);
  std::filesystem::path secondErrors = errors(2);
  std::optional<int> status;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!status && std::chrono::steady_clock::now() < end) {
    status = first->waitForExit(10ms);
    if (status) {
      std::swap(first, second);  // from here on `first` is the one that runs
      secondErrors = errors(1);
    } else {
      status = second->waitForExit(10ms);
    }
  }
  ASSERT_TRUE(status.has_value()) << "both starts kept running";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  const auto descriptor = first->waitForDescriptor();
  ASSERT_TRUE(descriptor.has_value());
  EXPECT_EQ((*descriptor)["processIdentifier"], first->pid());
  const std::string line =
      "Mevaro CLI Bridge is already running (process " + std::to_string(first->pid()) + ").\n";
  EXPECT_EQ(testing::readFile(secondErrors), line);

  // A later start leaves the running bridge's descriptor as it is. The running bridge itself
  // may publish again meanwhile (a second tool survey after reading the login shell's PATH
  // sets a new startedAt), so what must not change is whose descriptor it is.
  const auto publisher = [&] {
    const auto now = first->waitForDescriptor();
    if (!now) return json();
    return json{(*now)["processIdentifier"], (*now)["port"], (*now)["token"]};
  };
  const auto published = publisher();
  BridgeProcess third(root.path(), "", errors(3));
  const auto thirdStatus = third.waitForExit();
  ASSERT_TRUE(thirdStatus.has_value());
  EXPECT_TRUE(WIFEXITED(*thirdStatus) && WEXITSTATUS(*thirdStatus) == 0);
  EXPECT_EQ(testing::readFile(errors(3)), line);
  EXPECT_EQ(publisher(), published);

  // A bridge that was killed leaves its lock, socket and descriptor behind; the next one
  // starts anyway and publishes itself.
  ASSERT_EQ(kill(first->pid(), SIGKILL), 0);
  ASSERT_TRUE(first->waitForExit().has_value());
  BridgeProcess next(root.path(), "", errors(4));
  std::optional<json> replaced;
  for (int i = 0; i < 1000; ++i) {
    replaced = next.waitForDescriptor();
    if (replaced && (*replaced)["processIdentifier"] == next.pid()) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ((*replaced)["processIdentifier"], next.pid());
  ASSERT_EQ(kill(next.pid(), SIGTERM), 0);
  const auto nextStatus = next.waitForExit();
  ASSERT_TRUE(nextStatus.has_value());
  EXPECT_TRUE(WIFEXITED(*nextStatus) && WEXITSTATUS(*nextStatus) == 0);
  EXPECT_FALSE(std::filesystem::exists(root.path() / "data" / "net.lumquist.mevaro.bridge"))
      << "a bridge that quits removes its lock and socket";
}

}  // namespace
}  // namespace mevaro
