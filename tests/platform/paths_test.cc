/*
 * Tests the paths functions that derive the bridge's configuration, data, runtime, home, temporary
 * and downloads folders from the environment. Each case makes its own ScopedEnv, sets or unsets
 * the variables it needs, and then calls the functions, so the results reflect the environment at
 * the time of the call. Empty or relative values count as unset and fall back to HOME-based
 * defaults. The runtime directory is used only when it is a folder private to the current user.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

using testing::ScopedEnv;
namespace fs = std::filesystem;

TEST(PathsTest, FollowsXdgVariablesAndFallsBackToHome) {
  // Each expected path hangs off either the XDG value or HOME, which is /h here. With nothing
  // usable, configuration is /h/.config and data is /h/.local/share.
  static const struct {
    const char* name;
    std::optional<std::string> configHome;
    std::optional<std::string> dataHome;
    std::optional<std::string> runtimeDir;
    const char* config;
    const char* data;
  } kCases[] = {
      {"all set", "/x/config", "/x/data", std::nullopt, "/x/config", "/x/data"},
      {"all unset", std::nullopt, std::nullopt, std::nullopt, "/h/.config", "/h/.local/share"},
      {"empty values", "", "", "", "/h/.config", "/h/.local/share"},
      {"relative values are ignored", "rel/config", "rel/data", "rel/run", "/h/.config",
       "/h/.local/share"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    // set returns the ScopedEnv, so the calls chain.
    env.set("HOME", "/h").set("XDG_CONFIG_HOME", c.configHome).set("XDG_DATA_HOME", c.dataHome);
    env.set("XDG_RUNTIME_DIR", c.runtimeDir);
    EXPECT_EQ(paths::configDirectory(), fs::path(c.config));
    EXPECT_EQ(paths::dataDirectory(), fs::path(c.data));
    // Every file and folder checked here derives from the configuration or data folder. The
    // instance folder falls back to data because the runtime value in each case is unset, empty or
    // relative.
    EXPECT_EQ(paths::containerDirectory(), fs::path(c.data) / "Q4ZT7RW2NX.net.lumquist.mevaro");
    EXPECT_EQ(paths::bridgeDefaultsFile(), fs::path(c.config) / "net.lumquist.mevaro.bridge.json");
    EXPECT_EQ(paths::sharedDefaultsFile(),
              fs::path(c.config) / "Q4ZT7RW2NX.net.lumquist.mevaro.json");
    EXPECT_EQ(paths::autostartFile(),
              fs::path(c.config) / "autostart" / "net.lumquist.mevaro.bridge.desktop");
    EXPECT_EQ(paths::instanceDirectory(), fs::path(c.data) / "net.lumquist.mevaro.bridge");
  }
}

// A runtime directory that another user owns or may enter, or a link, could be used to take
// the lock, redirect it, or answer in the bridge's place: it counts as unset.
TEST(PathsTest, TheRuntimeDirectoryHoldsTheInstanceFolderOnlyWhenItIsPrivateToTheUser) {
  // folder and file become real entries, link is a symlink to a folder, and missing leaves the
  // path absent.
  enum class Kind { folder, link, file, missing };
  static const struct {
    const char* name;
    Kind kind;
    fs::perms mode;    // of the folder (or of the link's target)
    bool anotherUser;  // owned by user 65534 (only root can make that)
    bool used;
  } kCases[] = {
      {"ours, 0700", Kind::folder, fs::perms::owner_all, false, true},
      {"ours, the group may enter", Kind::folder, fs::perms::owner_all | fs::perms::group_exec,
       false, false},
      {"ours, anyone may write", Kind::folder, fs::perms::all, false, false},
      {"ours, sticky and open to all", Kind::folder, fs::perms::all | fs::perms::sticky_bit, false,
       false},
      {"a link to a 0700 folder of ours", Kind::link, fs::perms::owner_all, false, false},
      {"another user's, 0700", Kind::folder, fs::perms::owner_all, true, false},
      {"a file", Kind::file, fs::perms::owner_all, false, false},
      {"missing", Kind::missing, fs::perms::owner_all, false, false},
  };
  std::string skipped;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Giving a folder to another user needs root. Without root these cases are gathered and
    // reported as one skip at the end, and the others still run.
    if (c.anotherUser && ::geteuid() != 0) {
      skipped += std::string(" \"") + c.name + "\"";
      continue;
    }
    testing::TempDir root;
    const fs::path target = root.path() / "target";
    // In the link case the runtime variable names the link while target is the real folder, so
    // only a check of the link itself, not of what it points to, can refuse it.
    const fs::path runtime = c.kind == Kind::link ? root.path() / "run" : target;
    if (c.kind == Kind::file) {
      std::ofstream(target) << "x";
    } else if (c.kind != Kind::missing) {
      fs::create_directory(target);
      // std::filesystem::permissions replaces the mode outright, so the umask at creation does not
      // affect the mode under test.
      fs::permissions(target, c.mode);
      if (c.anotherUser) {
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
      }
      if (c.kind == Kind::link) fs::create_directory_symlink(target, runtime);
    }
    ScopedEnv env;
    env.set("HOME", "/h").unset("XDG_DATA_HOME").set("XDG_RUNTIME_DIR", runtime.string());
    // A usable runtime folder holds the instance folder. Otherwise it falls back to
    // /h/.local/share, because XDG_DATA_HOME is unset.
    EXPECT_EQ(paths::instanceDirectory(),
              (c.used ? runtime : fs::path("/h/.local/share")) / "net.lumquist.mevaro.bridge");
  }
  if (!skipped.empty()) GTEST_SKIP() << "needs root to act as another user:" << skipped;
}

// A relative HOME would put the bridge's folders under the working directory: it counts as
// unset, and the password database names the home.
TEST(PathsTest, HomeAndTemporaryDirectoryFallBacks) {
  ScopedEnv env;
  env.unset("HOME").unset("TMPDIR").unset("XDG_CONFIG_HOME").unset("XDG_DATA_HOME");
  // With HOME unset, the home comes from the password database. It differs between machines, so
  // only being absolute is checked, and the value is reused as the expectation below.
  const fs::path fromDatabase = paths::homeDirectory();
  EXPECT_TRUE(fromDatabase.is_absolute());
  // With TMPDIR unset the temporary folder is /tmp.
  EXPECT_EQ(paths::temporaryDirectory(), fs::path("/tmp"));
  static const struct {
    const char* home;
    const char* expected;  // nullptr: the password database's
  } kHomes[] = {
      {"/somewhere", "/somewhere"}, {"", nullptr},       {"relative/home", nullptr},
      {"./home", nullptr},          {"~/home", nullptr},
  };
  for (const auto& c : kHomes) {
    SCOPED_TRACE(c.home);
    env.set("HOME", c.home);
    // With the XDG variables unset, the configuration and data folders follow whichever home is
    // expected.
    const fs::path expected = c.expected != nullptr ? fs::path(c.expected) : fromDatabase;
    EXPECT_EQ(paths::homeDirectory(), expected);
    EXPECT_EQ(paths::configDirectory(), expected / ".config");
    EXPECT_EQ(paths::dataDirectory(), expected / ".local" / "share");
  }
  env.set("TMPDIR", "/var/scratch");
  EXPECT_EQ(paths::temporaryDirectory(), fs::path("/var/scratch"));
}

// Each case writes user-dirs.dirs into its own configuration folder. A value counts only if it is
// double-quoted and is absolute or starts with exactly $HOME followed by a slash. Backslashes
// escape a quote or dollar, and the last assignment wins. Any other value leaves the default,
// Downloads under home.
TEST(PathsTest, DownloadsDirectoryReadsUserDirsFile) {
  static const struct {
    const char* name;
    const char* contents;  // nullptr: no file
    const char* expected;  // relative to HOME unless absolute
  } kCases[] = {
      {"no file", nullptr, "Downloads"},
      {"relative to home", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "Fetched"},
      {"absolute", "XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n", "/srv/incoming"},
      {"comments and other keys",
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "  XDG_DOWNLOAD_DIR=\"$HOME/Stažené\"\n",
       "Stažené"},
      {"escapes", "XDG_DOWNLOAD_DIR=\"$HOME/a \\\"b\\\" \\$c\"\n", "a \"b\" $c"},
      {"last assignment wins",
       "XDG_DOWNLOAD_DIR=\"$HOME/first\"\nXDG_DOWNLOAD_DIR=\"$HOME/second\"\n", "second"},
      {"$HOME alone is home", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", ""},
      {"relative value is ignored", "XDG_DOWNLOAD_DIR=\"Downloads2\"\n", "Downloads"},
      {"unquoted value is ignored", "XDG_DOWNLOAD_DIR=$HOME/x\n", "Downloads"},
      {"unterminated quote is ignored", "XDG_DOWNLOAD_DIR=\"$HOME/x\n", "Downloads"},
      {"$HOMEX is not home", "XDG_DOWNLOAD_DIR=\"$HOMEX/y\"\n", "Downloads"},
      {"commented out", "#XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n", "Downloads"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    const fs::path home = root.path() / "home";
    const fs::path config = root.path() / "config";
    fs::create_directories(config);
    if (c.contents != nullptr) std::ofstream(config / "user-dirs.dirs") << c.contents;
    ScopedEnv env;
    env.set("HOME", home.string()).set("XDG_CONFIG_HOME", config.string());
    // An empty expectation means home itself, as for a value of "$HOME/". Other relative
    // expectations are joined to home.
    const fs::path expected = fs::path(c.expected).is_absolute() ? fs::path(c.expected)
                              : *c.expected == '\0'              ? home
                                                                 : home / c.expected;
    EXPECT_EQ(paths::downloadsDirectory(), expected);
  }
}

}  // namespace
}  // namespace mevaro
