#include "platform/paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

using testing::ScopedEnv;
namespace fs = std::filesystem;

TEST(PathsTest, FollowsXdgVariablesAndFallsBackToHome) {
  static const struct {
    const char* name;
    std::optional<std::string> configHome;
    std::optional<std::string> dataHome;
    std::optional<std::string> runtimeDir;
    const char* config;
    const char* data;
    const char* instanceBase;  // where the instance lock lives
  } kCases[] = {
      {"all set", "/x/config", "/x/data", "/run/user/7", "/x/config", "/x/data", "/run/user/7"},
      {"all unset", std::nullopt, std::nullopt, std::nullopt, "/h/.config", "/h/.local/share",
       "/h/.local/share"},
      {"empty values", "", "", "", "/h/.config", "/h/.local/share", "/h/.local/share"},
      {"relative values are ignored", "rel/config", "rel/data", "rel/run", "/h/.config",
       "/h/.local/share", "/h/.local/share"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    env.set("HOME", "/h").set("XDG_CONFIG_HOME", c.configHome).set("XDG_DATA_HOME", c.dataHome);
    env.set("XDG_RUNTIME_DIR", c.runtimeDir);
    EXPECT_EQ(paths::configDirectory(), fs::path(c.config));
    EXPECT_EQ(paths::dataDirectory(), fs::path(c.data));
    EXPECT_EQ(paths::containerDirectory(), fs::path(c.data) / "Q4ZT7RW2NX.net.lumquist.mevaro");
    EXPECT_EQ(paths::bridgeDefaultsFile(), fs::path(c.config) / "net.lumquist.mevaro.bridge.json");
    EXPECT_EQ(paths::sharedDefaultsFile(),
              fs::path(c.config) / "Q4ZT7RW2NX.net.lumquist.mevaro.json");
    EXPECT_EQ(paths::autostartFile(),
              fs::path(c.config) / "autostart" / "net.lumquist.mevaro.bridge.desktop");
    EXPECT_EQ(paths::instanceDirectory(), fs::path(c.instanceBase) / "net.lumquist.mevaro.bridge");
  }
}

TEST(PathsTest, HomeAndTemporaryDirectoryFallBacks) {
  ScopedEnv env;
  env.unset("HOME").unset("TMPDIR");
  EXPECT_FALSE(paths::homeDirectory().empty());  // from the password database
  EXPECT_TRUE(paths::homeDirectory().is_absolute());
  EXPECT_EQ(paths::temporaryDirectory(), fs::path("/tmp"));
  env.set("TMPDIR", "/var/scratch").set("HOME", "/somewhere");
  EXPECT_EQ(paths::temporaryDirectory(), fs::path("/var/scratch"));
  EXPECT_EQ(paths::homeDirectory(), fs::path("/somewhere"));
}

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
    const fs::path expected = fs::path(c.expected).is_absolute() ? fs::path(c.expected)
                              : *c.expected == '\0'              ? home
                                                                 : home / c.expected;
    EXPECT_EQ(paths::downloadsDirectory(), expected);
  }
}

}  // namespace
}  // namespace mevaro
