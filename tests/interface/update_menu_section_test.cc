/*
 * Checks how updateMenuSection turns an update state (phase, automatic-check setting, time of the
 * last check, running version label), a locale and a time zone into menu items. describeMenu
 * flattens the resulting Menu into one string per item, so whole sections compare as string
 * vectors. In those strings "button[off]" marks a disabled button and "toggle[x]" a ticked toggle.
 * RecordingCommands stands in for the controller and logs each command as a short word, so the
 * last test can check which command each item's action or toggle reaches, and in what order.
 */
#include "interface/update_menu_section.h"

#include <gtest/gtest.h>

#include "interface/recording_toolkit.h"
#include "support/fake_update_backend.h"

namespace mevaro {
namespace {

using Kind = BridgeUpdatePhase::Kind;
using testing::describeMenu;
using testing::manifestOfBuild;

// Every override appends one entry to the same vector, so one instance shared by two menus still
// records a single ordered history of calls.
struct RecordingCommands final : UpdateMenuCommands {
  void checkForUpdates() override { calls.emplace_back("check"); }
  void setAutomaticChecks(bool enabled) override {
    calls.emplace_back(enabled ? "automatic on" : "automatic off");
  }
  void offerInstall(const BridgeUpdateManifest& manifest) override {
    calls.emplace_back("offer " + manifest.version);
  }
  void showUpdateProblem() override { calls.emplace_back("problem"); }
  void openDownloadPage() override { calls.emplace_back("download page"); }
  std::vector<std::string> calls;
};

// A fixed instant, formatted with the "UTC" zone wherever a caption shows it, so the rendered text
// does not depend on the machine's clock or zone.
const auto kLastCheck =
    std::chrono::system_clock::time_point(std::chrono::seconds(1741079700));  // 2025-03-04 09:15Z

// One row per phase kind. The busy phases (checking, downloading, waiting for requests,
// installing) disable the check button. Only the failed phase adds a second action, the download
// page.
TEST(UpdateMenuSectionTest, EveryPhaseShowsItsLineAndTheCheckButtonIsOffWhileBusy) {
  // The expected lines render build 11 as version 1.11. The second argument is the system
  // requirement quoted by the requiresNewerSystem line.
  const auto m = manifestOfBuild(11, "2.40");
  static const struct {
    const char* name;
    BridgeUpdatePhase phase;
    std::vector<std::string> lines;
  } kCases[] = {
      {"idle", BridgeUpdatePhase::of(Kind::idle), {"button Check for updates…"}},
      {"up to date", BridgeUpdatePhase::of(Kind::upToDate), {"button Check for updates…"}},
      {"checking",
       BridgeUpdatePhase::of(Kind::checking),
       {"text Checking for updates…", "button[off] Check for updates…"}},
      {"available",
       BridgeUpdatePhase::with(Kind::available, m),
       {"button Install version 1.11…", "button Check for updates…"}},
      {"needs a newer system",
       BridgeUpdatePhase::with(Kind::requiresNewerSystem, m),
       {"text Version 1.11 requires glibc 2.40", "button Check for updates…"}},
      {"downloading",
       BridgeUpdatePhase::with(Kind::downloading, m),
       {"text Downloading and verifying version 1.11…", "button[off] Check for updates…"}},
      {"waiting",
       BridgeUpdatePhase::with(Kind::waitingForRequests, m),
       {"text Version 1.11 installs when the current analysis finishes",
        "button[off] Check for updates…"}},
      {"installing",
       BridgeUpdatePhase::with(Kind::installing, m),
       {"text Installing version 1.11…", "button[off] Check for updates…"}},
      {"installed, not restarted",
       BridgeUpdatePhase::with(Kind::installedPendingRestart, m),
       {"text Version 1.11 is installed \u2013 reopen the bridge", "button Check for updates…"}},
      {"rolled back",
       BridgeUpdatePhase::with(Kind::rolledBack, m),
       {"text Version 1.11 could not start and was removed; version 1.10 (10) keeps running",
        "button Check for updates…"}},
      {"failed",
       BridgeUpdatePhase::failed("The download was cut short."),
       {"button Update Failed \u2013 Details\u2026", "button Open download page",
        "button Check for updates…"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingCommands commands;
    auto lines = describeMenu(
        updateMenuSection({c.phase, false, kLastCheck, "1.10 (10)"}, commands, "en_US", "UTC"));
    std::vector<std::string> expected = c.lines;
    // Every row ends with the same two items because automatic checks are off: the unticked toggle
    // and the manual-checks caption.
    expected.emplace_back("toggle[ ] Check for updates automatically");
    expected.emplace_back("caption Off \u2013 check for updates manually");
    EXPECT_EQ(lines, expected);
  }
}

// The idle phase contributes exactly one button, so the toggle is always item 1 and the optional
// caption is item 2. With automatic checks on and no check yet, there is no caption at all.
TEST(UpdateMenuSectionTest, TheLastLineFollowsTheSettingAndTheSystemLocale) {
  static const struct {
    const char* name;
    bool automatic;
    std::optional<std::chrono::system_clock::time_point> lastCheck;
    const char* locale;
    // No value means the section has only two items.
    std::optional<std::string> last;
  } kCases[] = {
      {"on, never checked", true, std::nullopt, "en_US", std::nullopt},
      {"on, checked", true, kLastCheck, "en_US", "caption Last checked Mar 4, 2025, 9:15\u202FAM"},
      {"on, checked, Czech dates", true, kLastCheck, "cs_CZ",
       "caption Last checked 4. 3. 2025 9:15"},
      {"off, checked", false, kLastCheck, "en_US", "caption Off \u2013 check for updates manually"},
      {"off, never checked", false, std::nullopt, "en_US",
       "caption Off \u2013 check for updates manually"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingCommands commands;
    const auto lines = describeMenu(
        updateMenuSection({BridgeUpdatePhase::of(Kind::idle), c.automatic, c.lastCheck, ""},
                          commands, c.locale, "UTC"));
    // ASSERT stops a row whose toggle is wrong before the size and caption checks run on a
    // misshapen list.
    ASSERT_EQ(lines.at(1), c.automatic ? "toggle[x] Check for updates automatically"
                                       : "toggle[ ] Check for updates automatically");
    EXPECT_EQ(lines.size(), c.last ? 3u : 2u);
    if (c.last) {
      EXPECT_EQ(lines.back(), *c.last);
    }
  }
}

// Item order follows the first test: for an available update, the install button, the check button
// and the toggle; for a failure, the details button and the download-page button. No time of last
// check is given, so these calls without a time zone format no date.
TEST(UpdateMenuSectionTest, TheItemsCallTheController) {
  RecordingCommands commands;
  const Menu available = updateMenuSection(
      {BridgeUpdatePhase::with(Kind::available, manifestOfBuild(11)), true, {}, ""}, commands,
      "en_US");
  available[0].action();
  available[1].action();
  // The toggle forwards the value it is given, so passing false records "automatic off" even
  // though the setting was on.
  available[2].toggled(false);
  const Menu failed =
      updateMenuSection({BridgeUpdatePhase::failed("x"), false, {}, ""}, commands, "en_US");
  failed[0].action();
  failed[1].action();
  // All five calls land in one recorder, in the order they were triggered across both menus.
  EXPECT_EQ(commands.calls, (std::vector<std::string>{"offer 1.11", "check", "automatic off",
                                                      "problem", "download page"}));
}

}  // namespace
}  // namespace mevaro
