/*
 * Tests BridgeStatusIcon as pure functions and through small recording fakes. The state rule maps
 * server state, running tasks and surveyed tools to a State, and the table checks which state wins
 * when several apply. Labels are read from the shared defaults on every call. The image cache asks
 * its image maker once per state, and a drawing scales its 28 by 20 grid into whatever context and
 * height it is given.
 */
#include "interface/status_icon.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/user_defaults.h"

namespace mevaro {
namespace {

using BridgeStatusIcon::State;
using Server = BridgeModel::ServerState;

// signedIn may be true, false or absent; only true makes this Codex status usable.
BridgeToolStatus codex(std::optional<bool> signedIn) {
  return {AnalysisTool::codex, "/usr/bin/codex", "1.2", signedIn, "codex login", std::nullopt};
}
// A status with no path, version or sign-in data stands for a tool that is not installed.
BridgeToolStatus notInstalled() { return {AnalysisTool::claude, {}, {}, {}, {}, {}}; }
// Only the last field, the local command's readiness, is filled in besides the path.
BridgeToolStatus localCommand(BridgeLocalCommandAvailability readiness) {
  return {AnalysisTool::localCommand, "/opt/run", {}, {}, {}, readiness};
}

// The cases run in the rule's order of precedence: failed, then starting, then working, then
// ready, then noUsableTool. A single default-constructed task is enough to count as a running
// analysis.
TEST(StatusIconTest, StateRuleFirstMatchWins) {
  const std::vector<BridgeActiveTask> none;
  const std::vector<BridgeActiveTask> one(1);
  static const struct {
    const char* name;
    Server server;
    const std::vector<BridgeActiveTask>& tasks;
    std::vector<BridgeToolStatus> tools;
    State expected;
  } kCases[] = {
      {"failed wins over running analyses",
       Server::failed("port taken"),
       one,
       {codex(true)},
       State::failed},
      {"starting wins over a usable tool",
       Server::starting(),
       none,
       {codex(true)},
       State::starting},
      {"running analysis without a usable tool",
       Server::listening(1),
       one,
       {notInstalled()},
       State::working},
      {"running analysis with a usable tool",
       Server::listening(1),
       one,
       {codex(true)},
       State::working},
      {"signed-in tool", Server::listening(1), none, {notInstalled(), codex(true)}, State::ready},
      {"local command ready",
       Server::listening(1),
       none,
       {localCommand(BridgeLocalCommandAvailability::ready)},
       State::ready},
      {"not signed in, local command off",
       Server::listening(1),
       none,
       {codex(false), localCommand(BridgeLocalCommandAvailability::disabled)},
       State::noUsableTool},
      {"signed-in flag absent",
       Server::listening(1),
       none,
       {codex(std::nullopt)},
       State::noUsableTool},
      {"nothing installed", Server::listening(1), none, {notInstalled()}, State::noUsableTool},
      {"no tools surveyed yet", Server::listening(1), none, {}, State::noUsableTool},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BridgeStatusIcon::state(c.server, c.tasks, c.tools), c.expected);
  }
}

// The key is written before each call and no cached value is reused, so each language must show up
// at once. Working reads the same in Czech and Slovak.
TEST(StatusIconTest, LabelFollowsTheInterfaceLanguageOnEveryCall) {
  UserDefaults shared = UserDefaults::sharedGroup();
  static const struct {
    State state;
    const char* english;
    const char* czech;
    const char* slovak;
  } kCases[] = {
      {State::starting, "Mevaro CLI Bridge is starting", "Mevaro CLI Bridge se spouští",
       "Mevaro CLI Bridge sa spúšťa"},
      {State::ready, "Mevaro CLI Bridge is ready", "Mevaro CLI Bridge je připraven",
       "Mevaro CLI Bridge je pripravený"},
      {State::noUsableTool, "Mevaro CLI Bridge found no usable tool",
       "Mevaro CLI Bridge nenašel žádný použitelný nástroj",
       "Mevaro CLI Bridge nenašiel žiadny použiteľný nástroj"},
      {State::failed, "Mevaro CLI Bridge did not start", "Mevaro CLI Bridge se nespustil",
       "Mevaro CLI Bridge sa nespustil"},
      {State::working, "Mevaro CLI Bridge is working", "Mevaro CLI Bridge pracuje",
       "Mevaro CLI Bridge pracuje"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.english);
    ASSERT_TRUE(shared.set("mevaroInterfaceLanguage", "en"));
    EXPECT_EQ(BridgeStatusIcon::accessibilityLabel(c.state), c.english);
    ASSERT_TRUE(shared.set("mevaroInterfaceLanguage", "cs"));
    EXPECT_EQ(BridgeStatusIcon::accessibilityLabel(c.state), c.czech);
    ASSERT_TRUE(shared.set("mevaroInterfaceLanguage", "sk"));
    EXPECT_EQ(BridgeStatusIcon::accessibilityLabel(c.state), c.slovak);
  }
  // The defaults file is removed so that later tests do not inherit Slovak as the stored language.
  std::filesystem::remove(shared.file());
}

class RecordingToolkit : public DrawnImageMaking {
 public:
  // A fresh image per call lets the cache test tell cached images from new ones by pointer alone.
  std::shared_ptr<const ToolkitImage> makeImage(DrawnImageDescription description) override {
    made.push_back(std::move(description));
    return std::make_shared<const ToolkitImage>();
  }
  std::vector<DrawnImageDescription> made;
};

// Asking for ready twice returns the same pointer and makes only two images. The size follows the
// grid: height 16 over 20 grid units is a scale of 0.8, and 28 × 0.8 gives the width of 22.4.
TEST(StatusIconTest, CacheMakesEachStateOnceAsATemplateOfTheIconSize) {
  RecordingToolkit toolkit;
  BridgeStatusIcon::ImageCache cache(toolkit);
  const auto ready = cache.image(State::ready);
  const auto failed = cache.image(State::failed);
  EXPECT_EQ(cache.image(State::ready), ready);
  EXPECT_NE(failed, ready);
  ASSERT_EQ(toolkit.made.size(), 2u);
  const DrawnImageDescription& first = toolkit.made[0];
  EXPECT_DOUBLE_EQ(first.width, 22.4);
  EXPECT_DOUBLE_EQ(first.height, 16);
  EXPECT_TRUE(first.isTemplate);
  EXPECT_EQ(first.accessibilityDescription, "Mevaro CLI Bridge is ready");
}

class RecordingContext : public DrawingContext {
 public:
  // Only antialiasing, scale factors and the number of fills and strokes are kept; shapes and
  // colours are ignored.
  void setAntialiasing(bool enabled) override { antialiasing = enabled; }
  void scale(double factor) override { scales.push_back(factor); }
  void fill(const DrawShape&, DrawColor, DrawMode) override { ++operations; }
  void stroke(const DrawShape&, DrawColor, const DrawStroke&, DrawMode) override { ++operations; }
  bool antialiasing = false;
  std::vector<double> scales;
  int operations = 0;
};

// The drawing is designed on a 28 x 20 grid and scaled to whatever height the toolkit asks.
TEST(StatusIconTest, DrawingScalesTheGridToTheRequestedHeightAndNeedsAContext) {
  // Without a context, draw returns false and draws nothing. A 32-high rectangle scales the
  // 20-unit grid by 32 / 20 = 1.6, applied as one scale call.
  const DrawnImageDescription description = BridgeStatusIcon::imageDescription(State::working);
  EXPECT_FALSE(description.draw(nullptr, {0, 0, 22.4, 16}));
  RecordingContext context;
  ASSERT_TRUE(description.draw(&context, {0, 0, 44.8, 32}));
  EXPECT_TRUE(context.antialiasing);
  EXPECT_EQ(context.scales, std::vector<double>{1.6});
  EXPECT_GT(context.operations, 0);
}

}  // namespace
}  // namespace mevaro
