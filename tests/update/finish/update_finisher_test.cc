/*
 * Tests the finisher that completes a bridge update. UpdateFinish carries the old process, the
 * installed and kept bundle paths, the version and build and the timing limits, and it converts to
 * and from a command line. finishUpdate judges the new version by the descriptor it publishes. If
 * that descriptor names the new process and version, the kept old bundle is removed; if not, the
 * bundles are swapped back, the old version is started and a rolled-back record is left for
 * takeRolledBackUpdate to read once. A finisher that cannot lock the kept folder abandons without
 * changing anything.
 */
#include "update/finish/update_finisher.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/eventually.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update/bundle/application_bundle.h"
#include "update/finish/directory_lock.h"

namespace mevaro {
namespace {

using namespace std::chrono_literals;
using testing::readFile;

TEST(UpdateFinishTest, ArgumentsRoundTripAndOddOnesAreRefused) {
  UpdateFinish finish;
  finish.oldProcess = 4242;
  finish.installed = "/home/u/.local/lib/mevaro-bridge/Mevaro CLI Bridge.app";
  finish.keptBundle = "/home/u/.local/lib/mevaro-bridge/.mevaro-rollback-x/Mevaro CLI Bridge.app";
  finish.keptDirectory = "/home/u/.local/lib/mevaro-bridge/.mevaro-rollback-x";
  finish.version = "1.11";
  finish.build = 11;
  auto arguments = finish.arguments();
  // The first argument is the flag, and parse takes the rest.
  ASSERT_EQ(arguments.front(), "--finish-update");
  arguments.erase(arguments.begin());
  const auto parsed = UpdateFinish::parse(arguments);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->oldProcess, 4242);
  EXPECT_EQ(parsed->installed, finish.installed);
  EXPECT_EQ(parsed->keptBundle, finish.keptBundle);
  EXPECT_EQ(parsed->keptDirectory, finish.keptDirectory);
  EXPECT_EQ(parsed->version, "1.11");
  EXPECT_EQ(parsed->build, 11);
  // startLimit was not set above, so 30 seconds is its default on both sides of the round trip.
  EXPECT_EQ(parsed->startLimit, 30s);

  // Indexes point into the parsed list: 0 is the process id, 1 the installed bundle, 3 the kept
  // folder and 5 the build. Each must be a positive number or an absolute path.
  static const struct {
    const char* name;
    std::size_t index;
    const char* value;
  } kBad[] = {{"pid not a number", 0, "x"}, {"pid zero", 0, "0"},   {"relative bundle", 1, "a"},
              {"relative kept", 3, "b"},    {"build zero", 5, "0"}, {"build text", 5, "11a"}};
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.name);
    auto bad = arguments;
    bad[c.index] = c.value;
    EXPECT_FALSE(UpdateFinish::parse(bad).has_value());
  }
  // One argument fewer is refused as a whole.
  arguments.pop_back();
  EXPECT_FALSE(UpdateFinish::parse(arguments).has_value());
}

TEST(UpdateFinishTest, OnlyADescriptorNamingTheProcessAndTheVersionCounts) {
  static const struct {
    const char* name;
    const char* text;
    bool counts;
  } kCases[] = {
      {"it", R"j({"processIdentifier": 77, "bridgeVersion": "1.11 (11)"})j", true},
      {"another process", R"j({"processIdentifier": 78, "bridgeVersion": "1.11 (11)"})j", false},
      {"the old version", R"j({"processIdentifier": 77, "bridgeVersion": "1.10 (10)"})j", false},
      {"a longer version", R"j({"processIdentifier": 77, "bridgeVersion": "1.111 (111)"})j", false},
      {"no build", R"j({"processIdentifier": 77, "bridgeVersion": "1.11"})j", false},
      {"pid as text", R"j({"processIdentifier": "77", "bridgeVersion": "1.11 (11)"})j", false},
      {"half written", R"j({"processIdentifier": 77, "bridgeVer)j", false},
      {"empty", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Counts only when processIdentifier is a JSON number equal to the pid and bridgeVersion is
    // the version followed by a build in parentheses. "1.111 (111)" does not match "1.11", and
    // half-written or empty text does not count.
    EXPECT_EQ(descriptorNamesVersion(c.text, 77, "1.11"), c.counts);
  }
}

TEST(UpdateFinishTest, TheRecordIsTakenOnce) {
  testing::TempDir dir;
  UserDefaults defaults(dir.path() / "d.json");
  EXPECT_FALSE(takeRolledBackUpdate(defaults).has_value());
  ASSERT_TRUE(defaults.set(kRolledBackUpdateKey, {{"version", "1.11"}, {"build", 11}}));
  // Taking the record returns it and removes it, so the second take finds nothing.
  EXPECT_EQ(takeRolledBackUpdate(defaults), (RolledBackUpdate{"1.11", 11}));
  EXPECT_FALSE(takeRolledBackUpdate(defaults).has_value());
  ASSERT_TRUE(defaults.set(kRolledBackUpdateKey, "1.11"));
  // A value that is not an object yields nothing but is still removed.
  EXPECT_FALSE(takeRolledBackUpdate(defaults).has_value());
  EXPECT_FALSE(defaults.object(kRolledBackUpdateKey).has_value());
}

// A new version that starts, one that exits at once, one that hangs without publishing and
// one that publishes another version, each behind the real finish: processes, bundles and
// bridge.json.
class FinishUpdateProcessTest : public ::testing::Test {
 protected:
  // A bundle whose executable is `script`.
  static void makeBundle(const std::filesystem::path& bundle, const std::string& script) {
    // The same script text also goes into Info.plist, so after a swap the bundle at a path can be
    // told apart by its content.
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    testing::writeFile(bundleExecutablePath(bundle), "#!/bin/sh\n" + script,
                       std::filesystem::perms(0755));
    testing::writeFile(bundle / "Contents" / "Info.plist", script, std::filesystem::perms(0644));
  }

  UpdateFinish prepare(const std::string& newScript) {
    makeBundle(installed, newScript);
    // The old bundle only appends a line to the marker, so each start of the old version is
    // counted.
    makeBundle(kept / "Mevaro CLI Bridge.app", "echo old >> \"$MARKER\"\n");
    UpdateFinish finish;
    // A pid taken not to exist, so the finisher has no old process to wait for.
    finish.oldProcess = 0x7ffffff0;  // long gone
    finish.installed = installed;
    finish.keptBundle = kept / "Mevaro CLI Bridge.app";
    finish.keptDirectory = kept;
    finish.version = "1.11";
    finish.build = 11;
    finish.descriptorFile = descriptor;
    // Short limits keep the failing cases fast: the hanging case gives up after 400 ms, polling
    // every 10 ms.
    finish.startLimit = 400ms;
    finish.pollInterval = 10ms;
    return finish;
  }

  testing::TempDir dir;
  std::filesystem::path installed = dir.path() / "lib" / "Mevaro CLI Bridge.app";
  std::filesystem::path kept = dir.path() / "lib" / ".mevaro-rollback-1";
  std::filesystem::path descriptor = dir.path() / "bridge.json";
  std::filesystem::path marker = dir.path() / "marker";
  UserDefaults defaults{dir.path() / "defaults.json"};
  testing::ScopedEnv env;

  void SetUp() override {
    // The bundle scripts find the marker and the descriptor through these variables.
    env.set("MARKER", marker.string());
    env.set("DESCRIPTOR", descriptor.string());
  }
};

TEST_F(FinishUpdateProcessTest, ANewVersionThatPublishesItselfStaysAndTheOldBundleGoes) {
  // The script writes the descriptor under a temporary name and renames it, so the finisher never
  // reads it half written.
  const auto finish = prepare(
      "printf '{\"processIdentifier\": %s, \"bridgeVersion\": \"1.11 (11)\"}' $$ > "
      "\"$DESCRIPTOR.tmp\"\nmv \"$DESCRIPTOR.tmp\" \"$DESCRIPTOR\"\nexec sleep 30\n");
  const std::string before = readFile(bundleExecutablePath(installed));
  EXPECT_EQ(finishUpdate(finish, defaults), UpdateOutcome::started);
  // Success removes the kept folder, leaves the new bundle installed, records no rollback and
  // starts nothing from the old bundle.
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_EQ(readFile(bundleExecutablePath(installed)), before);
  EXPECT_FALSE(defaults.object(kRolledBackUpdateKey).has_value());
  EXPECT_EQ(readFile(marker), "");
  // The new version runs on by itself; the test ends it.
  const std::string text = readFile(descriptor);
  // The first colon in the descriptor follows processIdentifier, so the number after it is the new
  // version's pid.
  const pid_t pid = std::stoi(text.substr(text.find(':') + 1));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0) << "still running after the finish";
  ::kill(pid, SIGKILL);
}

TEST_F(FinishUpdateProcessTest, ANewVersionThatDoesNotStartIsSwappedBackAndTheOldOneStarts) {
  static const struct {
    const char* name;
    const char* script;
  } kCases[] = {
      {"exits at start", "exit 3\n"},
      {"hangs without publishing", "echo $$ > \"$MARKER.hung\"\nexec sleep 30\n"},
      {"publishes another version",
       "printf '{\"processIdentifier\": %s, \"bridgeVersion\": \"1.10 (10)\"}' $$ > "
       "\"$DESCRIPTOR\"\necho $$ > \"$MARKER.hung\"\nexec sleep 30\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty lib folder and no marker files, since the previous case left
    // the old bundle installed.
    std::filesystem::remove_all(dir.path() / "lib");
    std::filesystem::remove(marker);
    std::filesystem::remove(marker.string() + ".hung");
    const auto finish = prepare(c.script);
    const std::string old = readFile(bundleExecutablePath(finish.keptBundle));
    const std::string oldList = readFile(finish.keptBundle / "Contents" / "Info.plist");

    EXPECT_EQ(finishUpdate(finish, defaults), UpdateOutcome::rolledBack);
    EXPECT_EQ(readFile(bundleExecutablePath(installed)), old) << "the old bundle is back";
    EXPECT_EQ(readFile(installed / "Contents" / "Info.plist"), oldList);
    EXPECT_FALSE(std::filesystem::exists(kept)) << "the new bundle is gone";
    EXPECT_EQ(takeRolledBackUpdate(defaults), (RolledBackUpdate{"1.11", 11}));
    // Polled because the old version starts in the background; a single "old" line shows it was
    // started exactly once.
    EXPECT_TRUE(testing::eventually([&] { return readFile(marker) == "old\n"; }))
        << "the old version started, once";
    const std::string hung = readFile(marker.string() + ".hung");
    // Only the hanging cases write a pid, and that process must have been ended by the finisher.
    if (!hung.empty()) {
      const pid_t pid = std::stoi(hung);
      EXPECT_TRUE(testing::eventually([pid] { return ::kill(pid, 0) != 0; }))
          << "the new version was ended";
    }
  }
}

// The bridge holds the kept folder's lock while it gives up on a finisher that was slow to
// start, and then puts the folder back under its staging name: that finisher must do nothing.
TEST_F(FinishUpdateProcessTest, AFinisherThatCannotHoldTheKeptFolderDoesNothing) {
  // The new bundle would fail at start, so any rollback would show in the installed bundle or in
  // the marker.
  const auto finish = prepare("exit 3\n");
  const std::string before = readFile(bundleExecutablePath(installed));
  {
    auto held = DirectoryLock::acquire(kept);
    ASSERT_TRUE(held.has_value());
    // The test holds the lock for the whole call.
    EXPECT_EQ(finishUpdate(finish, defaults), UpdateOutcome::abandoned) << "held throughout";
  }
  // After the rename to a staging name, no kept folder exists at the given path.
  std::filesystem::rename(kept, dir.path() / "lib" / ".mevaro-update-1");
  EXPECT_EQ(finishUpdate(finish, defaults), UpdateOutcome::abandoned) << "gone";
  // Neither attempt swapped the bundles, started the old version or left a record.
  EXPECT_EQ(readFile(bundleExecutablePath(installed)), before);
  EXPECT_EQ(readFile(marker), "") << "nothing was started";
  EXPECT_FALSE(defaults.object(kRolledBackUpdateKey).has_value());
}

}  // namespace
}  // namespace mevaro
