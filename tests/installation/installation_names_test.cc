/*
 * Checks that only paths the installation itself creates below the layout's folders count as its
 * files, and that an uninstallation guided by a record removes just those. `layoutIn` places every
 * folder of a layout below one home, so each expected path can be written out in full. The first
 * test asks both predicates about each path. The second writes a record that also names a file
 * outside the layout and another program's desktop entry, runs `uninstallForUser`, and checks what
 * survives. When run as root, it then hands the record to another owner and expects the next run
 * to remove nothing.
 */
#include "installation/installation_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;

// Every member hangs off `home`, so `layoutIn("/h")` puts the command at
// "/h/.local/bin/mevaro-bridge" and the desktop entries under "/h/.local/share/applications".
UserInstallationLayout layoutIn(const fs::path& home) {
  UserInstallationLayout layout;
  layout.library = home / ".local/lib/mevaro-bridge";
  layout.command = home / ".local/bin/mevaro-bridge";
  layout.applications = home / ".local/share/applications";
  layout.icons = home / ".local/share/icons";
  layout.manPages = home / ".local/share/man";
  layout.userUnits = home / ".local/share/systemd/user";
  layout.enabledUnitLink = home / ".config/systemd/user/default.target.wants/mevaro-bridge.service";
  layout.loginEntry = home / ".config/autostart/net.lumquist.mevaro.bridge.desktop";
  layout.settings = home / ".config/net.lumquist.mevaro.bridge.json";
  return layout;
}

TEST(InstallationNamesTest, OnlyNamesTheInstallationMakesBelowItsFolders) {
  const auto layout = layoutIn("/h");
  // `file` is what `isInstallationFile` must answer and `directory` what `isInstallationDirectory`
  // must answer. A path can pass the folder check and fail the file check, as
  // "/h/.local/bin/other-tool" does. The shared parent "/h/.local/share", and the path that climbs
  // out through "..", pass neither.
  const struct {
    const char* path;
    bool file;
    bool directory;
  } cases[] = {
      {"/h/.local/bin/mevaro-bridge", true, true},
      {"/h/.local/share/applications/net.lumquist.mevaro.bridge.desktop", true, true},
      {"/h/.local/share/systemd/user/mevaro-bridge.service", true, true},
      {"/h/.local/share/icons/hicolor/scalable/apps/net.lumquist.mevaro.bridge.svg", true, true},
      {"/h/.local/share/man/man1/mevaro-bridge.1.gz", true, true},
      {"/h/.local/share/icons/hicolor/scalable/apps", false, true},
      {"/h/.local/share/systemd", false, true},
      {"/h/.local/lib/mevaro-bridge", false, true},
      {"/h/.local/lib", false, true},
      // What a record must not lead to.
      {"/etc/shadow", false, false},
      {"/root/secret", false, false},
      {"/h/.local/share/applications/other.desktop", false, true},
      {"/h/.local/share/icons/../../../../etc/mevaro-bridge", false, false},
      {"/h/.local/share/icons/hicolor/apps/someone-else.png", false, true},
      {"/h/.local/bin/other-tool", false, true},
      {"/h/.local/share/systemd/user/other.service", false, true},
      {"/h/.local/share/systemd/other", false, false},
      {"/h/.local/share", false, false},
      {"/h", false, false},
      {"relative/mevaro-bridge", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isInstallationFile(layout, c.path), c.file);
    EXPECT_EQ(isInstallationDirectory(layout, c.path), c.directory);
  }
}

// A record that lists files of others, as one the user wrote by hand would: a run of
// --uninstall (by root with the user's HOME, say) removes none of them.
TEST(InstallationNamesTest, AnUninstallationRemovesNothingElseARecordLists) {
  testing::TempDir dir;
  const auto layout = layoutIn(dir.path() / "home");
  const auto outside = dir.path() / "elsewhere" / "precious";
  const auto entry = layout.applications / "net.lumquist.mevaro.bridge.desktop";
  const auto other = layout.applications / "other.desktop";
  for (const auto& file : {outside, entry, other}) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
  fs::create_directories(layout.library);
  // The record names the outside file's folder and three files, but only `entry` is a name the
  // installation makes.
  const InstallationRecord record{{outside.parent_path()}, {outside, entry, other}};
  std::ofstream(layout.record()) << encodeInstallationRecord(record);

  uninstallForUser(layout, false);
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_FALSE(fs::exists(entry)) << "what the installation made goes";

  // A record that belongs to someone else is not followed at all.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the record to another user";
  // The first run removed `entry`, so it is written again, along with the record, for the second
  // run to act on.
  std::ofstream(entry) << "x";
  std::ofstream(layout.record()) << encodeInstallationRecord(record);
  // Giving the record to user and group 1 needs root, which is why the test skips without it.
  ASSERT_EQ(::chown(layout.record().c_str(), 1, 1), 0);
  uninstallForUser(layout, false);
  EXPECT_TRUE(fs::exists(entry));
}

}  // namespace
}  // namespace mevaro
