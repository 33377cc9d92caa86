/*
 * Tests BridgeLocalCommandConfiguration: its defaults, the clamping of the stored timeout, the
 * splitting of edited text into arguments, and availability(), which classifies the configured
 * executable. availability() is first checked against real files in a temporary directory. It is
 * then checked through a FakeFileSystem passed to the overload that takes a
 * LocalCommandFileSystem, which shows that this overload reads only the object it is given.
 */
#include "localcommand/local_command_configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace mevaro {
namespace {

using Availability = BridgeLocalCommandAvailability;
using Strings = std::vector<std::string>;

TEST(LocalCommandConfigurationTest, DefaultRecordIsAFreshInstallation) {
  const BridgeLocalCommandConfiguration fresh;
  EXPECT_EQ(fresh.executablePath, "");
  EXPECT_TRUE(fresh.arguments.empty());
  // 600 is also the upper end of timeoutRange, as the clamping table shows.
  EXPECT_EQ(fresh.timeoutSeconds, 600);
  EXPECT_FALSE(fresh.isEnabled);
  // An empty path is reported as notSetUp, whatever isEnabled holds.
  EXPECT_EQ(fresh.availability(), Availability::notSetUp);
}

// The range is 10 to 600 seconds. The extreme int64 values land on the bounds like any other value
// outside the range.
TEST(LocalCommandConfigurationTest, ClampsTimeoutsIntoTheRange) {
  static const struct {
    std::int64_t stored;
    std::int64_t clamped;
  } kCases[] = {
      {INT64_MIN, 10}, {-1, 10},   {0, 10},    {9, 10},          {10, 10},
      {60, 60},        {600, 600}, {601, 600}, {INT64_MAX, 600},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(BridgeLocalCommandConfiguration::timeoutRange.clamped(c.stored), c.clamped);
  }
}

// Any of the line break characters in the table ends a line. Lines made only of white space,
// including the no-break space, are dropped; other lines are kept byte for byte with their spaces.
// LF CR counts as two breaks, but the empty line between them is blank and disappears, so "a\n\rb"
// still gives two arguments.
TEST(LocalCommandConfigurationTest, TurnsLinesIntoArguments) {
  static const struct {
    const char* name;
    const char* text;
    Strings arguments;
  } kCases[] = {
      {"empty text", "", {}},
      {"blank text", " \t\n\xC2\xA0\n", {}},
      {"blank lines dropped, spaces kept", "run\n\n  llama3  ", {"run", "  llama3  "}},
      {"CR LF, lone CR and line separator",
       "a\r\nb\rc\xE2\x80\xA8"
       "d",
       {"a", "b", "c", "d"}},
      {"LF CR is two breaks", "a\n\rb", {"a", "b"}},
      {"every other break character",
       "a\x0B"
       "b\x0C"
       "c\xC2\x85"
       "d\xE2\x80\xA9"
       "e",
       {"a", "b", "c", "d", "e"}},
      {"a tab-and-space line is blank", "\t \n x", {" x"}},
      {"trailing break adds nothing", "--verbose\n", {"--verbose"}},
      {"no shell quoting", "'a b' \"$HOME\"", {"'a b' \"$HOME\""}},
      {"a control character is not blank", "\x01", {"\x01"}},
      {"other Unicode text is kept", "\xC3\xA9t\xC3\xA9", {"\xC3\xA9t\xC3\xA9"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BridgeLocalCommandConfiguration::argumentsFromLines(c.text), c.arguments);
  }
}

// Creates real files, directories and links inside a per-fixture temporary directory for
// availability() to inspect.
class LocalCommandAvailabilityTest : public ::testing::Test {
 protected:
  // Writes a one-line shell script and sets its mode exactly, so each file's execute bits are
  // under the test's control.
  std::string make(const std::string& name, mode_t mode) {
    const auto path = dir_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n";
    // std::filesystem::perms uses the POSIX permission bit values, so the octal mode converts
    // directly.
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
    return path.string();
  }
  // Names a path in the directory without creating anything there.
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  testing::TempDir dir_;
};

// The checks run in a fixed order and the first that fails decides. An empty path is notSetUp; a
// path that is not absolute or leads to nothing is notFound; a directory or a file without an
// execute bit is notExecutable. Only after that does isEnabled choose between disabled and ready,
// so a missing file stays notFound even when turned off.
TEST_F(LocalCommandAvailabilityTest, DecidesInOrderFirstMatchWins) {
  const std::string tool = make("tool", 0755);
  const std::string plain = make("notes.txt", 0644);
  std::filesystem::create_directory(path("folder"));
  std::filesystem::create_symlink(tool, path("link"));
  // The link's target is never created, so following the link finds nothing.
  std::filesystem::create_symlink(path("gone"), path("dangling"));

  // Not static, since the paths come from this fixture's temporary directory.
  const struct {
    const char* name;
    std::string executablePath;
    bool isEnabled;
    Availability expected;
  } kCases[] = {
      {"empty path", "", true, Availability::notSetUp},
      {"empty path, turned off", "", false, Availability::notSetUp},
      {"bare name on PATH", "sh", true, Availability::notFound},
      {"relative path", "./tool", true, Availability::notFound},
      {"path not trimmed again", " " + tool, true, Availability::notFound},
      {"nothing at the path", path("missing"), true, Availability::notFound},
      {"missing while turned off", path("missing"), false, Availability::notFound},
      {"dangling link", path("dangling"), true, Availability::notFound},
      {"NUL byte hides the rest", tool + std::string(1, '\0') + "x", true, Availability::notFound},
      {"directory", path("folder"), true, Availability::notExecutable},
      {"directory while turned off", path("folder"), false, Availability::notExecutable},
      {"no execute bit", plain, true, Availability::notExecutable},
      {"no execute bit, turned off", plain, false, Availability::notExecutable},
      {"executable, turned off", tool, false, Availability::disabled},
      {"executable, turned on", tool, true, Availability::ready},
      {"link to an executable", path("link"), true, Availability::ready},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BridgeLocalCommandConfiguration configuration;
    configuration.executablePath = c.executablePath;
    configuration.isEnabled = c.isEnabled;
    EXPECT_EQ(configuration.availability(), c.expected);
  }
}

// Answers from a table instead of the disk, and records what was asked.
class FakeFileSystem : public LocalCommandFileSystem {
 public:
  // With these defaults, availability() reports ready for an absolute path, as the last test
  // expects.
  Entry entry = Entry::other;
  bool executable = true;
  // Mutable because the overrides are const; it records each question in the order asked.
  mutable std::vector<std::string> asked;

  Entry entryAt(const std::string& path) const override {
    asked.push_back("entry " + path);
    return entry;
  }
  bool isExecutableFile(const std::string& path) const override {
    asked.push_back("exec " + path);
    return executable;
  }
};

// The path does not exist on this disk, so ready can only come from the fake. The record shows
// that the entry is asked for before the execute check, and each is asked once.
TEST(LocalCommandConfigurationTest, AsksTheGivenFileSystem) {
  FakeFileSystem fileSystem;
  BridgeLocalCommandConfiguration configuration;
  configuration.executablePath = "/opt/not-on-this-disk/runner";
  configuration.isEnabled = true;
  EXPECT_EQ(configuration.availability(fileSystem), Availability::ready);
  EXPECT_EQ(fileSystem.asked,
            (Strings{"entry /opt/not-on-this-disk/runner", "exec /opt/not-on-this-disk/runner"}));
}

}  // namespace
}  // namespace mevaro
