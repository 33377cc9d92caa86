// Finding the tools where Linux installers put them, and the user's login shell, must cost
// the bridge nothing where it counts. Aims:
//   - a tool-status refresh with every candidate missing: at most 5 ms;
//   - start → bridge.json with a login shell that takes 3 s: the same as with a quick one;
//   - a completion starts no login shell (the processes a completion starts are the process
//     runner's, which process_runner_bench measures).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/executable_resolver.h"
#include "analysis/process_runner.h"
#include "analysis/tool_install_places.h"
#include "bridge/cli_bridge_tool_runner.h"
#include "platform/user_defaults.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mevaro::AnalysisTool;

// mkdtemp replaces the XXXXXX in place inside `pattern`'s buffer, which is why the string is built
// first and passed as mutable data.
fs::path makeRoot() {
  std::string pattern = (fs::temp_directory_path() / "mevaro-tool-bench-XXXXXX").string();
  return fs::path(::mkdtemp(pattern.data()));
}

void writeExecutable(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << text;
  // owner_all gives the owner read, write and execute permission, so the script can be run.
  fs::permissions(path, fs::perms::owner_all);
}

void BM_ToolStatusRefreshEveryCandidateMissing(benchmark::State& state) {
  const fs::path root = makeRoot();
  // The benchmark clears every install-place variable and points HOME and PATH at an empty home
  // and the system directories, so that every candidate location is absent; if a tool still
  // resolves, the figure would not measure the missing case, and the run is skipped.
  for (const std::string& name : mevaro::ToolInstallPlaces::variables()) ::unsetenv(name.c_str());
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
  fs::create_directories(root / "home");
  for (AnalysisTool tool : {AnalysisTool::claude, AnalysisTool::codex, AnalysisTool::antigravity}) {
    if (mevaro::AnalysisExecutableResolver::resolve(tool, "")) {
      state.SkipWithError("a tool is installed on this machine; every candidate must be missing");
      fs::remove_all(root);
      return;
    }
  }
  mevaro::CLIBridgeToolRunner runner(
      std::make_shared<mevaro::AnalysisProcessRunner>(1'100'000, 2s),
      mevaro::BridgeLocalCommandStore(mevaro::UserDefaults(root / "defaults.json")));
  // DoNotOptimize keeps the statuses from being discarded, so each iteration does a full refresh.
  for (auto _ : state) benchmark::DoNotOptimize(runner.toolStatuses());
  state.SetLabel("aim: at most 5 ms");
  fs::remove_all(root);
}
BENCHMARK(BM_ToolStatusRefreshEveryCandidateMissing)->Unit(benchmark::kMicrosecond);

// The bridge started as a desktop starts it, with a login shell of the bench's own.
class Bridge {
 public:
  // The bridge gets only HOME, PATH and SHELL, so it finds the bench's own login shell; the envp
  // pointers point into `environment`, which outlives the posix_spawn call.
  Bridge(const fs::path& home, const fs::path& shell) : home_(home) {
    std::vector<std::string> environment = {
        "HOME=" + home.string(), "PATH=/usr/local/bin:/usr/bin:/bin", "SHELL=" + shell.string()};
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(MEVARO_BRIDGE_EXECUTABLE), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // When the spawn fails, pid_ is set back to -1 so the destructor neither signals nor waits.
    if (posix_spawn(&pid_, MEVARO_BRIDGE_EXECUTABLE, &actions, nullptr, argv, envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  // Waiting after SIGTERM reaps the child, so the next iteration never overlaps a bridge that is
  // still shutting down.
  ~Bridge() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  fs::path descriptor() const {
    return home_ / ".local/share/Q4ZT7RW2NX.net.lumquist.mevaro/bridge.json";
  }
  // The descriptor is polled every millisecond for up to 30 s; returning false lets the caller
  // flag the missing bridge.json.
  bool waitForDescriptor() const {
    for (const auto end = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(1ms)) {
      if (fs::exists(descriptor())) return true;
    }
    return false;
  }

 private:
  fs::path home_;
  pid_t pid_ = -1;
};

void BM_StartToDescriptorWithASlowLoginShell(benchmark::State& state) {
  const fs::path root = makeRoot();
  const fs::path shell = root / "login-shell";
  // The script sleeps range(0) seconds and then prints PATH between the two markers; Arg(0) and
  // Arg(3) compare an instant shell with a 3 s one.
  writeExecutable(shell,
                  "#!/bin/sh\nsleep " + std::to_string(state.range(0)) +
                      "\necho _MEVARO_PATH_BEGIN_; echo \"$PATH\"; echo _MEVARO_PATH_END_\n");
  for (auto _ : state) {
    const fs::path home = root / "home";
    // Each iteration starts from an empty home, so a descriptor left by the previous iteration
    // cannot end the wait early.
    fs::remove_all(home);
    fs::create_directories(home);
    const auto start = std::chrono::steady_clock::now();
    {
      Bridge bridge(home, shell);
      if (!bridge.waitForDescriptor()) state.SkipWithError("no bridge.json");
      // The time is recorded inside the block, before the Bridge destructor runs, so stopping the
      // bridge is not counted.
      state.SetIterationTime(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  state.SetLabel("aim: no slower with a 3 s shell than with an instant one");
  fs::remove_all(root);
}
BENCHMARK(BM_StartToDescriptorWithASlowLoginShell)
    ->Arg(0)
    ->Arg(3)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_CompletionStartsNoShell(benchmark::State& state) {
  const fs::path root = makeRoot();
  const fs::path home = root / "home";
  const fs::path shellRuns = root / "shell-runs";
  const fs::path shell = root / "login-shell";
  // Each run of this shell appends one line to shell-runs, so the line count of that file equals
  // the number of shell starts.
  writeExecutable(shell, "#!/bin/sh\necho run >> '" + shellRuns.string() +
                             "'\necho _MEVARO_PATH_BEGIN_; echo \"$PATH\"; "
                             "echo _MEVARO_PATH_END_\n");
  fs::create_directories(home / ".npm-global/bin");
  // The fake program is placed under ~/.npm-global/bin, so a codex candidate exists in the test
  // home.
  fs::copy_file(fs::path(MEVARO_TEST_FIXTURES_DIR) / "fake-codex", home / ".npm-global/bin/codex");
  Bridge bridge(home, shell);
  if (!bridge.waitForDescriptor()) {
    state.SkipWithError("no bridge.json");
    return;
  }
  std::this_thread::sleep_for(500ms);  // the start's shell read and the survey it may cause
  std::ifstream in(bridge.descriptor());
  const nlohmann::json descriptor = nlohmann::json::parse(in, nullptr, false);
  const std::string body = R"({"model":"codex","messages":[{"role":"user","content":"Hi"}]})";
  const auto countLines = [&] {
    std::ifstream runs(shellRuns);
    std::string line;
    long count = 0;
    while (std::getline(runs, line)) ++count;
    return count;
  };
  // The baseline is taken after the start has settled, so only shells started during completions
  // change the count.
  const long shellsBefore = countLines();
  for (auto _ : state) {
    // The token and port come from the bridge's own descriptor; curl reads the body from standard
    // input (@-), which is fed through the popen pipe.
    const std::string curl = "curl -s -o /dev/null --data-binary @- -H 'Authorization: Bearer " +
                             descriptor["token"].get<std::string>() +
                             "' -H 'Content-Type: application/json' http://127.0.0.1:" +
                             std::to_string(descriptor["port"].get<int>()) + "/v1/chat/completions";
    FILE* pipe = ::popen(curl.c_str(), "w");
    std::fwrite(body.data(), 1, body.size(), pipe);
    ::pclose(pipe);
  }
  // For example, 20 iterations with no new lines give 0; a single shell start gives 0.05.
  state.counters["shells_per_completion"] =
      static_cast<double>(countLines() - shellsBefore) / static_cast<double>(state.iterations());
  state.SetLabel("aim: 0 login shells per completion");
  fs::remove_all(root);
}
BENCHMARK(BM_CompletionStartsNoShell)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
