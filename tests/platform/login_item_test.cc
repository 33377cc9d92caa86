/*
 * Tests LoginItem, which manages a desktop-entry file that starts an executable at login.
 * execArgument quotes a path for the Exec key, and registerItem writes the entry, creating its
 * folder and replacing any earlier entry. isEnabled reads the entry back, and unregisterItem
 * deletes it, treating an absent entry as success. Failures come back as a LoginItemError that
 * carries the operation and a description ending in the system's reason.
 */
#include "platform/login_item.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/files.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

using testing::readFile;

TEST(LoginItemTest, QuotesTheExecutableForTheExecKey) {
  // The raw-string expectations show the escaping. A quote, backtick or dollar gets two
  // backslashes before it, the single backslash in "/a\\b" comes out as four, and a percent is
  // doubled. An actual line break becomes the two characters backslash and n, and the whole value
  // is wrapped in double quotes.
  static const struct {
    const char* name;
    const char* argument;
    const char* exec;
  } kCases[] = {
      {"plain", "/usr/bin/mevaro-bridge", R"("/usr/bin/mevaro-bridge")"},
      {"space", "/opt/Mevaro Bridge/run", R"("/opt/Mevaro Bridge/run")"},
      {"quote, backtick and dollar", "/a\"b`c$d", R"("/a\\"b\\`c\\$d")"},
      {"backslash becomes four", "/a\\b", R"("/a\\\\b")"},
      {"percent is doubled", "/100%/x", R"("/100%%/x")"},
      {"line break", "/a\nb", R"("/a\nb")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoginItem::execArgument(c.argument), c.exec);
  }
}

TEST(LoginItemTest, RegisterCreatesAnEntryThatStartsTheExecutableAndUnregisterRemovesIt) {
  testing::TempDir dir;
  const auto entry = dir.path() / "autostart" / "net.lumquist.mevaro.bridge.desktop";
  // Nothing makes the autostart folder beforehand, so the first registerItem has to create it.
  LoginItem item(entry, "/opt/Mevaro Bridge/mevaro-bridge");
  EXPECT_FALSE(item.isEnabled());

  ASSERT_TRUE(item.registerItem().has_value());
  EXPECT_TRUE(item.isEnabled());
  const std::string text = readFile(entry);
  // rfind starting at position 0 can only match at the start, so this checks that the file begins
  // with the group header.
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/Mevaro Bridge/mevaro-bridge\"\n"), std::string::npos);
  // Registering again replaces the entry and leaves no temporary file.
  ASSERT_TRUE(item.registerItem().has_value());
  // After the second registration only the entry itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()), {}), 1);

  ASSERT_TRUE(item.unregisterItem().has_value());
  EXPECT_FALSE(item.isEnabled());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(item.unregisterItem().has_value()) << "an absent entry is already unregistered";
}

TEST(LoginItemTest, WithoutAGivenExecutableTheRunningOneIsRegistered) {
  testing::TempDir dir;
  LoginItem item(dir.path() / "entry.desktop");
  ASSERT_TRUE(item.registerItem().has_value());
  // An item built without an executable registers the running test binary, whose path is read here
  // from the /proc link.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_NE(readFile(item.entryFile()).find("Exec=\"" + self.string() + "\""), std::string::npos);
}

TEST(LoginItemTest, HiddenOrDisabledEntriesAreNotEnabled) {
  static const struct {
    const char* name;
    const char* contents;
    bool enabled;
  } kCases[] = {
      {"plain", "[Desktop Entry]\nType=Application\nExec=x\n", true},
      {"hidden", "[Desktop Entry]\nExec=x\nHidden=true\n", false},
      {"switched off", "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n", false},
      {"hidden in another group only", "[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n",
       true},
  };
  testing::TempDir dir;
  const auto entry = dir.path() / "entry.desktop";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, and a fresh LoginItem reads it, so no state carries over
    // from the case before.
    std::ofstream(entry) << c.contents;
    EXPECT_EQ(LoginItem(entry).isEnabled(), c.enabled);
  }
  std::filesystem::remove(entry);
  // The entry path now names a directory, which must not count as enabled.
  std::filesystem::create_directory(entry);
  EXPECT_FALSE(LoginItem(entry).isEnabled()) << "a directory is not an entry";
}

TEST(LoginItemTest, FailuresCarryTheSystemReason) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  // A regular file stands where the autostart folder's parent belongs, so creating the folder
  // fails with not_a_directory.
  LoginItem blocked(dir.path() / "file" / "autostart" / "entry.desktop", "/bin/true");
  auto registered = blocked.registerItem();
  ASSERT_FALSE(registered.has_value());
  EXPECT_EQ(registered.error().operation, LoginItemError::Operation::registering);
  // The description is a fixed sentence followed by the message of the system error code.
  EXPECT_EQ(registered.error().errorDescription(),
            "Mevaro CLI Bridge could not be set to open at login: " +
                std::make_error_code(std::errc::not_a_directory).message());

  // A directory in the entry's place cannot be unlinked.
  std::filesystem::create_directories(dir.path() / "dir.desktop" / "inside");
  // The directory has something inside it, so it cannot be removed like a file, and unregistering
  // fails.
  auto unregistered = LoginItem(dir.path() / "dir.desktop").unregisterItem();
  ASSERT_FALSE(unregistered.has_value());
  EXPECT_EQ(unregistered.error().operation, LoginItemError::Operation::unregistering);
  EXPECT_NE(unregistered.error().errorDescription().find("could not stop opening at login: "),
            std::string::npos);
}

}  // namespace
}  // namespace mevaro
