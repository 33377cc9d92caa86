// The main of every test executable. Each test process gets its own empty HOME,
// XDG_CONFIG_HOME, XDG_DATA_HOME and TMPDIR, and no language settings, so no test reads or
// writes the developer's files and every text is English unless a test chooses otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  mevaro::testing::TempDir root("mevaro-test-env-");
  const std::filesystem::path base = root.path();
  for (const char* dir : {"home", "config", "data", "tmp"}) {
    std::filesystem::create_directories(base / dir);
  }
  setenv("HOME", (base / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
  setenv("TMPDIR", (base / "tmp").c_str(), 1);
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
  return RUN_ALL_TESTS();
}
