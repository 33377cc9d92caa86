/*
 * Checks that withTestStartLimit returns its argument unless MEVARO_TEST_UPDATE_START_LIMIT_MS
 * holds only decimal digits naming 1 to 600000 milliseconds.
 */
#include "update/https/update_test_feed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace mevaro {
namespace {

using namespace std::chrono_literals;

// The test presets build with the hook; what they take shows that nothing else slips through.
TEST(UpdateTestStartLimitTest, OnlyAWholeNumberOfMillisecondsInRangeReplacesTheLimit) {
  const struct {
    const char* name;
    std::optional<std::string> value;
    std::chrono::milliseconds expected;
  } cases[] = {
      {"unset", std::nullopt, 30'000ms},
      {"empty", "", 30'000ms},
      {"short", "2500", 2'500ms},
      {"smallest", "1", 1ms},
      {"largest", "600000", 600'000ms},
      {"zero", "0", 30'000ms},
      {"negative", "-5", 30'000ms},
      {"too long", "600001", 30'000ms},
      {"unit", "3s", 30'000ms},
      {"spaces", " 3000", 30'000ms},
      {"beyond 64 bits", "99999999999999999999999", 30'000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedEnv env;
    env.set("MEVARO_TEST_UPDATE_START_LIMIT_MS", c.value);
    // Every case passes 30'000ms, so a refused value shows as exactly that: "600001" is one past
    // the top and "99999999999999999999999" overflows 64 bits, and both fall back.
    EXPECT_EQ(withTestStartLimit(30'000ms), c.expected);
  }
}

}  // namespace
}  // namespace mevaro
