// Starts the bridge executable the way a desktop session or a user service starts it: an
// environment holding only HOME and the short default PATH, no shell in between. Each home is
// laid out as one Linux installer lays out a tool, whose launcher finds its interpreter on
// PATH (`#!/usr/bin/env …`) although that interpreter lies only beside the tool. The bridge
// must find the tool, list it and run a completion through it.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The interpreter's name: one no system has, so only the folders the bridge puts in front of
// PATH can make `env` find it.
constexpr const char* kInterpreter = "mevaro-test-node";

// Reads a fixture from the folder named by MEVARO_TEST_FIXTURES_DIR and returns it whole; a file
// that cannot be opened gives an empty string, because reading from a stream that failed to open
// yields nothing.
std::string fixture(const std::string& name) {
  std::ifstream in(fs::path(MEVARO_TEST_FIXTURES_DIR) / name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the missing parent folders, replaces any earlier contents, then sets the mode to owner
// read, write and execute (0700), so the file can run as a program.
void writeExecutable(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << text;
  fs::permissions(path, fs::perms::owner_all);
}

// Writes the target text as given, so a relative target is resolved from the folder of `at`, not
// from the working directory.
void link(const fs::path& target, const fs::path& at) {
  fs::create_directories(at.parent_path());
  fs::create_symlink(target, at);
}

// The tool's program as its package ships it: the fake tool of tests/fixtures under a
// `#!/usr/bin/env mevaro-test-node` line (the fakes are Python, which skips that line).
void launcher(const fs::path& path, const std::string& fake) {
  // Swaps only the fixture's first line for the `env` line and keeps everything after it. If the
  // text has no newline, find gives npos, npos + 1 wraps to 0, and the whole fixture is kept under
  // the new line.
  std::string text = fixture(fake);
  text = std::string("#!/usr/bin/env ") + kInterpreter + "\n" + text.substr(text.find('\n') + 1);
  writeExecutable(path, text);
}

// The interpreter, in `folder` and nowhere else.
void interpreter(const fs::path& folder) {
  // A shell script that hands all its arguments to python3: once `env` finds it on PATH, python3
  // runs the launcher, whose first line python3 skips.
  writeExecutable(folder / kInterpreter, "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n");
}

// npm's layout under a prefix: bin/<tool> links to the package's launcher.
fs::path npmPackage(const fs::path& prefix, const std::string& tool) {
  // Only "codex" selects the first package path; any other tool name gets the second.
  const std::string package =
      tool == "codex" ? "@openai/codex/bin/codex.js" : "@anthropic-ai/claude-code/cli.js";
  const fs::path script = prefix / "lib/node_modules" / package;
  launcher(script, "fake-" + tool);
  // The link text "../lib/node_modules/<package>" sits in prefix/bin, so it resolves to the
  // script. The script's folder differs from bin, which lets a layout put the interpreter only
  // beside the script.
  link(fs::path("..") / "lib/node_modules" / package, prefix / "bin" / tool);
  return script;
}

// One home layout: `name` labels failures through SCOPED_TRACE, `tool` is the name expected in
// availableTools and as a model id, and `lay` builds the files under the home it is given.
struct Layout {
  const char* name;
  const char* tool;
  std::function<void(const fs::path& home)> lay;
};

const Layout kLayouts[] = {
    {"npm, user prefix ~/.npm-global, node found through the link", "codex",
     [](const fs::path& h) {
       // The interpreter goes beside the package's script, not in the prefix's bin folder, so it
       // is found only by following bin/codex to its target.
       const fs::path script = npmPackage(h / ".npm-global", "codex");
       interpreter(script.parent_path());
     }},
    {"npm, prefix from ~/.npmrc", "claude",
     [](const fs::path& h) {
       // The prefix is written as ${HOME}/.npm-packages, so the bridge has to read this file and
       // expand HOME itself to find the folder.
       std::ofstream(h / ".npmrc") << "prefix=${HOME}/.npm-packages\n";
       npmPackage(h / ".npm-packages", "claude");
       interpreter(h / ".npm-packages/bin");
     }},
    {"nvm, default alias", "codex",
     [](const fs::path& h) {
       npmPackage(h / ".nvm/versions/node/v22.3.0", "codex");
       interpreter(h / ".nvm/versions/node/v22.3.0/bin");
       // A second version whose folder has no interpreter; only the alias "22" (a major version,
       // not a full one) points the bridge at v22.3.0, where the interpreter is.
       npmPackage(h / ".nvm/versions/node/v20.9.0", "codex");  // no node: not the default
       fs::create_directories(h / ".nvm/alias");
       std::ofstream(h / ".nvm/alias/default") << "22\n";
     }},
    {"fnm, default alias", "codex",
     [](const fs::path& h) {
       const fs::path fnm = h / ".local/share/fnm";
       npmPackage(fnm / "node-versions/v22.3.0/installation", "codex");
       interpreter(fnm / "node-versions/v22.3.0/installation/bin");
       // The default alias is a symlink to the whole installation folder, so the tool is reached
       // as aliases/default/bin/codex.
       link(fnm / "node-versions/v22.3.0/installation", fnm / "aliases/default");
     }},
    {"volta, a shim linked to volta-shim", "codex",
     [](const fs::path& h) {
       launcher(h / ".volta/bin/volta-shim", "fake-codex");
       // A relative link in the same folder: codex → volta-shim. The interpreter lies in that
       // folder too.
       link("volta-shim", h / ".volta/bin/codex");
       interpreter(h / ".volta/bin");
     }},
    {"mise, a shim linked to mise", "codex",
     [](const fs::path& h) {
       launcher(h / ".local/bin/mise", "fake-codex");
       interpreter(h / ".local/bin");
       // An absolute link from the shims folder to the launcher in .local/bin; the interpreter is
       // only in .local/bin, beside the link's target.
       link(h / ".local/bin/mise", h / ".local/share/mise/shims/codex");
     }},
    {"asdf, a shim that runs asdf", "codex",
     [](const fs::path& h) {
       // The shim finds `asdf` by PATH, and asdf is not on the short default PATH, so this layout
       // runs only if the bridge adds ~/.asdf/bin. The fake asdf drops "exec" and "codex" with
       // `shift 2`, puts the version's bin in front of PATH, and runs codex from there.
       writeExecutable(h / ".asdf/shims/codex", "#!/bin/sh\nexec asdf exec \"codex\" \"$@\"\n");
       const fs::path install = h / ".asdf/installs/nodejs/22.3.0";
       npmPackage(install, "codex");
       interpreter(install / "bin");
       // asdf runs the tool with the version's folder in front of PATH.
       writeExecutable(h / ".asdf/bin/asdf", "#!/bin/sh\nshift 2\nPATH=\"" +
                                                 (install / "bin").string() +
                                                 ":$PATH\" exec codex \"$@\"\n");
     }},
    {"bun, global install", "codex",
     [](const fs::path& h) {
       const fs::path script = h / ".bun/install/global/node_modules/@openai/codex/bin/codex.js";
       launcher(script, "fake-codex");
       interpreter(script.parent_path());
       // The link sits in .bun/bin, so "../install/…" resolves to .bun/install/global/…/codex.js.
       link("../install/global/node_modules/@openai/codex/bin/codex.js", h / ".bun/bin/codex");
     }},
    {"pnpm, a shell shim beside pnpm's node", "codex",
     [](const fs::path& h) {
       const fs::path pnpm = h / ".local/share/pnpm";
       launcher(pnpm / "global/5/node_modules/@openai/codex/bin/codex.js", "fake-codex");
       interpreter(pnpm);
       // The shim calls the interpreter by bare name, so `sh` looks it up on PATH; it exists only
       // in the pnpm folder, beside the shim.
       writeExecutable(pnpm / "codex", std::string("#!/bin/sh\nbasedir=$(dirname \"$0\")\nexec ") +
                                           kInterpreter +
                                           " \"$basedir/global/5/node_modules/@openai/codex/bin/"
                                           "codex.js\" \"$@\"\n");
     }},
    {"Claude Code's local install", "claude",
     [](const fs::path& h) {
       const fs::path local = h / ".claude/local";
       launcher(local / "node_modules/@anthropic-ai/claude-code/cli.js", "fake-claude");
       // From node_modules/.bin the relative text resolves to
       // node_modules/@anthropic-ai/claude-code/cli.js.
       link("../@anthropic-ai/claude-code/cli.js", local / "node_modules/.bin/claude");
       writeExecutable(
           local / "claude",
           "#!/bin/sh\nexec \"" + (local / "node_modules/.bin/claude").string() + "\" \"$@\"\n");
       // The interpreter lies beside the outer wrapper only, not beside cli.js or the .bin link.
       interpreter(local);
     }},
    {"Claude Code's native installer", "claude",
     [](const fs::path& h) {
       // The versioned file is itself the launcher; the interpreter lies in its folder, and
       // .local/bin/claude is an absolute link to it.
       launcher(h / ".local/share/claude/versions/2.0.0", "fake-claude");
       interpreter(h / ".local/share/claude/versions");
       link(h / ".local/share/claude/versions/2.0.0", h / ".local/bin/claude");
     }},
    {"Homebrew in the home, node beside", "codex",
     [](const fs::path& h) {
       const fs::path cellar = h / ".linuxbrew/Cellar/codex/0.58.0";
       npmPackage(cellar / "libexec", "codex");
       // Two links in a chain: .linuxbrew/bin/codex → libexec/bin/codex → the package's script.
       // The interpreter lies only in .linuxbrew/bin, beside the first link.
       link("../Cellar/codex/0.58.0/libexec/bin/codex", h / ".linuxbrew/bin/codex");
       interpreter(h / ".linuxbrew/bin");
     }},
};

// The bridge started with nothing but HOME and the short PATH; SIGKILLed at the end.
class DesktopStartedBridge {
 public:
  // The environment is built from scratch, so nothing from the test's own environment reaches the
  // bridge. No file actions are given, so the child shares the test's standard output and error. A
  // failed spawn leaves pid_ at -1, which the test checks.
  explicit DesktopStartedBridge(const fs::path& home) : home_(home) {
    std::vector<std::string> environment = {"HOME=" + home.string(),
                                            "PATH=/usr/local/bin:/usr/bin:/bin"};
    std::vector<char*> envp;
    // `data()` of a non-const string gives the `char*` that posix_spawn takes; the strings live
    // until the call returns.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(MEVARO_BRIDGE_EXECUTABLE), nullptr};
    if (posix_spawn(&pid_, MEVARO_BRIDGE_EXECUTABLE, nullptr, nullptr, argv, envp.data()) != 0) {
      pid_ = -1;
    }
  }
  // Sends SIGTERM and then waits for the process, so each layout's bridge has ended and been
  // reaped before the next home is laid out.
  ~DesktopStartedBridge() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  // The descriptor once it lists `tool`; the last one read otherwise.
  std::optional<json> descriptorListing(const std::string& tool) const {
    // Polls every 20 ms for up to 20 s and reopens the file each time. A parse error does not
    // throw because exceptions are off; it returns a discarded value, so a missing or half-written
    // file is simply retried. The method returns as soon as availableTools names `tool`. Otherwise
    // it returns the last object it parsed, so the caller can print what was listed, or nullopt if
    // nothing ever parsed.
    const fs::path file = home_ / ".local/share/Q4ZT7RW2NX.net.lumquist.mevaro/bridge.json";
    std::optional<json> last;
    for (const auto end = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms)) {
      std::ifstream in(file);
      if (!in) continue;
      json object = json::parse(in, nullptr, false);
      if (object.is_discarded()) continue;
      last = object;
      // If the key is missing, operator[] inserts null, and iterating a null value visits nothing.
      for (const auto& listed : object["availableTools"]) {
        if (listed == tool) return object;
      }
    }
    return last;
  }

  pid_t pid() const { return pid_; }

 private:
  fs::path home_;
  pid_t pid_ = -1;
};

// Writes a raw HTTP/1.1 request with the descriptor's bearer token. The Content-Type and
// Content-Length headers are added only for a non-empty body, so a GET carries neither. The empty
// line before the body ends the headers.
std::string request(const json& descriptor, const std::string& method, const std::string& target,
                    const std::string& body = {}) {
  std::string text = method + " " + target +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                     descriptor["token"].get<std::string>() + "\r\n";
  if (!body.empty()) {
    text +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return testing::roundTrip(descriptor["port"], text + "\r\n" + body);
}

TEST(ToolInstallLayoutsTest, ADesktopStartedBridgeFindsAndRunsToolsWhereInstallersPutThem) {
  // The interpreter wrapper execs /usr/bin/python3, so without it no layout could run.
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "the fake tools need python3";
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    // A fresh temporary root for each layout; the bridge declared below is destroyed at the end of
    // each iteration, before the next layout starts.
    testing::TempDir root("mevaro-layout-");
    const fs::path home = root.path() / "home";
    fs::create_directories(home);
    layout.lay(home);

    DesktopStartedBridge bridge(home);
    ASSERT_GT(bridge.pid(), 0);
    const auto descriptor = bridge.descriptorListing(layout.tool);
    ASSERT_TRUE(descriptor.has_value()) << "no bridge.json";
    const auto& tools = (*descriptor)["availableTools"];
    // ASSERT ends the whole test at the first layout that fails; the trace names that layout.
    ASSERT_NE(std::find(tools.begin(), tools.end(), layout.tool), tools.end()) << tools.dump();

    const json models =
        json::parse(testing::bodyOf(request(*descriptor, "GET", "/v1/models")), nullptr, false);
    ASSERT_TRUE(models.is_object());
    bool listed = false;
    // Passes when any entry's id equals the tool name.
    for (const auto& model : models["data"]) listed = listed || model["id"] == layout.tool;
    EXPECT_TRUE(listed) << models.dump();

    const json body = {{"model", layout.tool},
                       {"messages", {{{"role", "user"}, {"content", "Hello"}}}}};
    const std::string response = request(*descriptor, "POST", "/v1/chat/completions", body.dump());
    const json answer = json::parse(testing::bodyOf(response), nullptr, false);
    ASSERT_TRUE(answer.is_object()) << response;
    // Checks only that "bytes" appears in the reply's text.
    const std::string content = answer["choices"][0]["message"]["content"];
    EXPECT_NE(content.find("bytes"), std::string::npos) << content;
  }
}

}  // namespace
}  // namespace mevaro
