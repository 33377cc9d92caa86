// The per-user installation as a person does it, in a throwaway home: `--install` from the
// signed bundle, the installed command publishing bridge.json and answering a completion (the
// README's Try-it steps), an installation over an earlier version, and `--uninstall` leaving
// the home as it was.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/eventually.h"
#include "support/files.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

extern char** environ;

namespace mevaro {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// The built bundle; its name contains spaces, which is why the paths derived from it are quoted in
// the entries checked below.
const fs::path kBundle = fs::path(MEVARO_USER_BUNDLE_DIR) / "Mevaro CLI Bridge.app";

// The result of a process run to its end, together with the contents of its standard output and
// error files.
struct Finished {
  int status = -1;  // the exit status; -1 when it did not exit by itself
  std::string output;
  std::string errors;
};

// A home of its own: HOME with the XDG variables unset (so the usual places below it are
// used), a runtime folder beside it, and only the system's folders on PATH.
class ThrowawayHome {
 public:
  // The run folder is made owner-only (0700), the mode the XDG base directory rules require of
  // XDG_RUNTIME_DIR. TMPDIR points into the root so temporary files stay inside it. All other
  // variables are absent because the list is the whole environment.
  ThrowawayHome() {
    fs::create_directories(home());
    fs::create_directories(root_.path() / "run");
    fs::permissions(root_.path() / "run", fs::perms::owner_all);
    environment_ = {"HOME=" + home().string(), "XDG_RUNTIME_DIR=" + (root_.path() / "run").string(),
                    "TMPDIR=" + root_.path().string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  }

  fs::path home() const { return root_.path() / "home"; }
  fs::path root() const { return root_.path(); }
  fs::path command() const { return home() / ".local" / "bin" / "mevaro-bridge"; }
  fs::path installedBundle() const {
    return home() / ".local" / "lib" / "mevaro-bridge" / "Mevaro CLI Bridge.app";
  }
  fs::path settings() const { return home() / ".config" / "net.lumquist.mevaro.bridge.json"; }
  fs::path descriptor() const {
    return home() / ".local" / "share" / "Q4ZT7RW2NX.net.lumquist.mevaro" / "bridge.json";
  }
  fs::path loginEntry() const {
    return home() / ".config" / "autostart" / "net.lumquist.mevaro.bridge.desktop";
  }

  // Starts `argv` in this home; standard output and error go to files of the test.
  pid_t start(const std::vector<std::string>& argv) {
    // Each process gets its own number, so its out-N and err-N files never overwrite another's.
    // The files are created 0600 and truncated in the child.
    const int n = ++started_;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile(n).c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile(n).c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment_) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn, not posix_spawnp: argv[0] must be a path, because PATH is not searched. A
    // failed spawn returns -1.
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) {
      pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Runs `argv` to its end (at most 60 s).
  Finished run(const std::vector<std::string>& argv) {
    // start has just raised started_ to this process's number, so started_ names the files it
    // wrote. A failed spawn returns status -1 with empty output.
    const pid_t pid = start(argv);
    Finished finished;
    if (pid <= 0) return finished;
    finished.status = waitFor(pid);
    finished.output = testing::readFile(outputFile(started_));
    finished.errors = testing::readFile(errorFile(started_));
    return finished;
  }

  // Polls waitpid every 10 ms for up to 60 s. On timeout the process is killed and then reaped so
  // it does not stay a zombie, and the result is -1. A process that ends by a signal also gives
  // -1.
  static int waitFor(pid_t pid) {
    int status = 0;
    const bool ended =
        testing::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s, 10ms);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  fs::path outputFile(int n) const { return root_.path() / ("out-" + std::to_string(n)); }
  fs::path errorFile(int n) const { return root_.path() / ("err-" + std::to_string(n)); }

  testing::TempDir root_{"user-installation-"};
  std::vector<std::string> environment_;
  int started_ = 0;
};

// Every entry below `root` with what it is: file contents, link texts, folders.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  // The error_code overloads keep a missing root from throwing: it yields an empty map, and the
  // loop stops at the first error.
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().lexically_relative(root).string();
    // Checked before is_directory, which follows links; the iterator does not descend into linked
    // folders, so a link is recorded by its text alone. Example: ".local/bin/other-tool" maps to
    // "file #!/bin/sh\n".
    if (it->is_symlink()) {
      tree[name] = "link " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[name] = "folder";
    } else {
      tree[name] = "file " + testing::readFile(it->path());
    }
  }
  return tree;
}

// The settings and the folder shared with Mevaro, which outlive an uninstallation.
std::map<std::string, std::string> withoutSettings(std::map<std::string, std::string> tree) {
  // `rfind(prefix, 0) == 0` is a prefix test, so the shared folder itself and everything below it
  // are dropped.
  std::erase_if(tree, [](const auto& entry) {
    return entry.first == ".config/net.lumquist.mevaro.bridge.json" ||
           entry.first.rfind(".local/share/Q4ZT7RW2NX.net.lumquist.mevaro", 0) == 0;
  });
  return tree;
}

TEST(UserInstallationTest, InstallRunUpgradeAndUninstallLeaveTheHomeAsItWas) {
  ThrowawayHome home;
  // What the person had before: folders the installation also writes into, and a login entry
  // folder with someone else's entry.
  fs::create_directories(home.home() / ".local" / "bin");
  // Files written before the snapshot must be in the tree after the uninstall; the snapshot also
  // fixes which folders existed before.
  testing::writeFile(home.home() / ".local" / "bin" / "other-tool", "#!/bin/sh\n", fs::perms(0755));
  fs::create_directories(home.home() / ".local" / "share" / "applications");
  fs::create_directories(home.home() / ".config" / "autostart");
  testing::writeFile(home.home() / ".config" / "autostart" / "other.desktop", "[Desktop Entry]\n",
                     fs::perms(0644));
  const auto before = treeOf(home.home());

  const auto installed =
      home.run({(kBundle / "Contents/MacOS/mevaro-bridge").string(), "--install"});
  ASSERT_EQ(installed.status, 0) << installed.output << installed.errors;
  EXPECT_NE(installed.output.find("Mevaro CLI Bridge 1.0.0 (1) is installed in " +
                                  home.installedBundle().string()),
            std::string::npos)
      << installed.output;
  // The command is a symlink into the installed copy, not a copy of the executable.
  EXPECT_EQ(fs::read_symlink(home.command()),
            home.installedBundle() / "Contents" / "MacOS" / "mevaro-bridge");
  const std::string entry = testing::readFile(home.home() / ".local/share/applications" /
                                              "net.lumquist.mevaro.bridge.desktop");
  EXPECT_NE(entry.find("\nExec=\"" + home.installedBundle().string() +
                       "/Contents/MacOS/mevaro-bridge\"\n"),
            std::string::npos)
      << entry;
  EXPECT_TRUE(fs::is_regular_file(home.home() / ".local/share/icons/hicolor/48x48/apps" /
                                  "net.lumquist.mevaro.bridge.png"));
  const fs::path unit = home.home() / ".local/share/systemd/user/mevaro-bridge.service";
  // Checked only where systemd-analyze exists; --man=no keeps verify from looking up the man pages
  // the unit names.
  if (fs::exists("/usr/bin/systemd-analyze")) {
    const auto verified =
        home.run({"/usr/bin/systemd-analyze", "--user", "--man=no", "verify", unit.string()});
    EXPECT_EQ(verified.status, 0) << verified.output << verified.errors;
  }

  // The README's Try-it steps with the installed command.
  fs::create_directories(home.settings().parent_path());
  // The local command is `tr a-z A-Z`, so the message "Hello from the bridge" comes back as "HELLO
  // FROM THE BRIDGE".
  const std::string settings = json{
      {"BridgeLocalCommandEnabled", true},
      {"BridgeLocalCommandExecutablePath", "/usr/bin/tr"},
      {"BridgeLocalCommandArguments", {"a-z", "A-Z"}},
      {"BridgeLocalCommandTimeoutSeconds",
       60}}.dump(2);
  testing::writeFile(home.settings(), settings, fs::perms(0600));
  // Started through the installed symlink; the version in the descriptor below shows which copy
  // answers.
  const pid_t bridge = home.start({home.command().string()});
  ASSERT_GT(bridge, 0);
  json descriptor;
  ASSERT_TRUE(testing::eventually(
      [&] {
        // Retried every 20 ms, for up to 20 s, until the file parses as a JSON object.
        descriptor = json::parse(testing::readFile(home.descriptor()), nullptr, false);
        return descriptor.is_object();
      },
      20s, 20ms))
      << "the installed bridge published no bridge.json";
  EXPECT_EQ(descriptor["bridgeVersion"], "1.0.0 (1)") << "runs as the installed bundle";
  const std::string body =
      R"({"model": "local", "messages": [{"role": "user", "content": "Hello from the bridge"}]})";
  const std::string response = testing::roundTrip(
      descriptor["port"],
      "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
          descriptor["token"].get<std::string>() +
          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n\r\n" + body);
  const json answer = json::parse(testing::bodyOf(response), nullptr, false);
  ASSERT_TRUE(answer.is_object()) << response;
  EXPECT_EQ(answer["choices"][0]["message"]["content"], "HELLO FROM THE BRIDGE");

  // While it runs, the uninstallation refuses and removes nothing.
  const auto refused = home.run({home.command().string(), "--uninstall"});
  // Exit 1, and the error names the running bridge's process number.
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.errors.find("is running (process " + std::to_string(bridge) + ")"),
            std::string::npos)
      << refused.errors;
  EXPECT_TRUE(fs::exists(home.installedBundle()));
  ASSERT_EQ(kill(bridge, SIGTERM), 0);
  // The bridge is expected to exit with status 0 after SIGTERM.
  EXPECT_EQ(ThrowawayHome::waitFor(bridge), 0);

  // Launch at login was turned on; then a newer version is installed over this one.
  const std::string oldEntry = "[Desktop Entry]\nType=Application\nExec=\"" +
                               (home.installedBundle() / "Contents/MacOS/mevaro-bridge").string() +
                               "\"\nX-GNOME-Autostart-enabled=true\n";
  // Stands in for an entry that turning on launch at login wrote earlier, pointing at the
  // installed executable; the upgrade must keep it enabled and aimed at the installed copy.
  testing::writeFile(home.loginEntry(), oldEntry, fs::perms(0644));
  const fs::path newer = home.root() / "newer";
  // The bundle tool builds version 1.0.1, build 2, from the same executable and resources, signed
  // with the test key; the result is installed over 1.0.0 (1).
  const auto made = home.run(
      {MEVARO_BUNDLE_TOOL, "--executable", (kBundle / "Contents/MacOS/mevaro-bridge").string(),
       "--version", "1.0.1", "--build", "2", "--key",
       MEVARO_TEST_FIXTURES_DIR "/update-signing-test-key.pem", "--output", newer.string(),
       "--resources", (kBundle / "Contents/Resources").string()});
  ASSERT_EQ(made.status, 0) << made.errors;
  const auto upgraded = home.run(
      {(newer / "Mevaro CLI Bridge.app/Contents/MacOS/mevaro-bridge").string(), "--install"});
  ASSERT_EQ(upgraded.status, 0) << upgraded.output << upgraded.errors;
  EXPECT_NE(upgraded.output.find("Mevaro CLI Bridge 1.0.1 (2) is installed"), std::string::npos);
  EXPECT_NE(upgraded.output.find("Launch at login starts the installed copy"), std::string::npos);
  // Run through the same symlink, which must now reach the new version.
  const auto version = home.run({home.command().string(), "--version"});
  EXPECT_EQ(version.output, "Mevaro CLI Bridge 1.0.1 (2)\n");
  EXPECT_EQ(testing::readFile(home.settings()), settings) << "settings are kept";
  const std::string loginEntry = testing::readFile(home.loginEntry());
  EXPECT_NE(loginEntry.find("X-GNOME-Autostart-enabled=true"), std::string::npos);
  EXPECT_NE(loginEntry.find("Exec=\"" + home.installedBundle().string()), std::string::npos);

  // Uninstalled: everything the installation wrote is gone, the settings stay until asked.
  const auto removed = home.run({home.command().string(), "--uninstall"});
  ASSERT_EQ(removed.status, 0) << removed.errors;
  // The test wrote the login entry after the snapshot, so equality here means the uninstall
  // removed it, while other-tool, other.desktop and the earlier folders stay.
  EXPECT_EQ(withoutSettings(treeOf(home.home())), before);
  EXPECT_EQ(testing::readFile(home.settings()), settings);
  // Asked again with nothing installed, only the settings go, and the answer says so.
  const std::vector<std::string> removeSettings = {
      (kBundle / "Contents/MacOS/mevaro-bridge").string(), "--uninstall", "--remove-settings"};
  const auto settingsRemoved = home.run(removeSettings);
  ASSERT_EQ(settingsRemoved.status, 0) << settingsRemoved.errors;
  EXPECT_FALSE(fs::exists(home.settings()));
  EXPECT_EQ(settingsRemoved.output,
            "Mevaro CLI Bridge is not installed for this user.\nIts settings in " +
                home.settings().string() + " are removed.\n");
  // A second run finds no settings and says so, still with status 0.
  const auto nothingLeft = home.run(removeSettings);
  ASSERT_EQ(nothingLeft.status, 0) << nothingLeft.errors;
  EXPECT_EQ(nothingLeft.output,
            "Mevaro CLI Bridge is not installed for this user.\nIt has no settings to remove.\n");
}

TEST(UserInstallationTest, ABundleThatDoesNotMatchItsSignatureIsNotInstalled) {
  ThrowawayHome home;
  const fs::path copy = home.root() / "release" / "Mevaro CLI Bridge.app";
  fs::create_directories(copy.parent_path());
  // copy_symlinks copies the bundle's links as links, so the copy differs from the original only
  // by the planted file.
  fs::copy(kBundle, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // A library planted beside the executable, which the signed list does not name.
  testing::writeFile(copy / "Contents/MacOS/libplanted.so", "not signed", fs::perms(0755));
  const auto before = treeOf(home.home());
  const auto refused = home.run({(copy / "Contents/MacOS/mevaro-bridge").string(), "--install"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.errors.find("not signed by the Mevaro developer"), std::string::npos)
      << refused.errors;
  // The whole home is compared, so a refused install may not leave even an empty folder.
  EXPECT_EQ(treeOf(home.home()), before) << "nothing was copied";
}

}  // namespace
}  // namespace mevaro
