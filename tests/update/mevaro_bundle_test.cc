// The release command's answers to its arguments; the releases it makes are proven by the
// staging and verification tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/tool_process.h"

namespace mevaro {
namespace {

TEST(MevaroBundleTest, AnswersHelpWithItsUsageAndRefusesWhatItDoesNotKnow) {
  // Each case names the exit status and the text each stream must begin with; an empty prefix
  // accepts any text.
  const struct {
    std::vector<std::string> arguments;
    int status;
    const char* output;  // begins standard output
    const char* error;   // begins standard error
  } cases[] = {
      {{"--help"}, 0, "usage: mevaro-bundle --executable FILE", ""},
      {{"-h"}, 0, "usage: mevaro-bundle --executable FILE", ""},
      {{"--executable", "x", "--help"}, 0, "usage: mevaro-bundle --executable FILE", ""},
      {{}, 1, "", "mevaro-bundle: --executable is required"},
      {{"--bogus", "1", "--executable", "x", "--version", "1", "--build", "1", "--key", "k",
        "--output", "o"},
       1,
       "",
       "mevaro-bundle: unknown option --bogus"},
      {{"stray"}, 1, "", "mevaro-bundle: unexpected argument stray"},
  };
  // The tool is the built mevaro-bundle under the build tree's bin folder.
  const auto tool = std::filesystem::path(MEVARO_BINARY_DIR) / "bin" / "mevaro-bundle";
  for (const auto& c : cases) {
    // Traced by first argument; the --bogus case also gives every other option, so only the
    // unknown one can cause the refusal.
    SCOPED_TRACE(c.arguments.empty() ? "no arguments" : c.arguments.front());
    const auto result = runTool(tool, c.arguments, std::chrono::seconds(30));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, c.status);
    // rfind from position 0 can only match at the start, so this tests a prefix without searching
    // the rest of the output.
    EXPECT_EQ(result->output.rfind(c.output, 0), 0u) << result->output;
    EXPECT_EQ(result->error.rfind(c.error, 0), 0u) << result->error;
  }
}

}  // namespace
}  // namespace mevaro
