/*
 * Checks that the packaged desktop file, whose path is MEVARO_DESKTOP_FILE, opens with its
 * "[Desktop Entry]" header. It also checks that the file has the same Exec line as the autostart
 * entry LoginItem::desktopEntry builds for the installed executable. Both files must name the same
 * icon.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/login_item.h"

namespace mevaro {
namespace {

// rfind(prefix, 0) only matches at position 0, so this answers the first line that starts with
// prefix. It answers an empty string when no line does.
std::string lineStarting(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return {};
}

TEST(DesktopEntryTest, MenuEntryAndAutostartEntryShareExecAndIcon) {
  std::ifstream in(MEVARO_DESKTOP_FILE);
  ASSERT_TRUE(in) << MEVARO_DESKTOP_FILE;
  // Reads the whole file into one string.
  const std::string packaged{std::istreambuf_iterator<char>(in), {}};
  const std::string autostart = LoginItem::desktopEntry(MEVARO_INSTALLED_EXECUTABLE);

  EXPECT_EQ(packaged.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_EQ(lineStarting(packaged, "Exec="), lineStarting(autostart, "Exec="));
  EXPECT_EQ(lineStarting(packaged, "Icon="), "Icon=net.lumquist.mevaro.bridge");
  EXPECT_EQ(lineStarting(autostart, "Icon="), "Icon=net.lumquist.mevaro.bridge");
}

}  // namespace
}  // namespace mevaro
