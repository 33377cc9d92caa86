/*
 * Tests the texts built when a tool run fails: diagnostic reports only how many bytes standard
 * error held, limitReason lets through only a short first line that names a limit, quota or
 * credit, and loginCommand builds a sign-in command whose quoted path a POSIX shell reads back
 * exactly.
 */
#include "analysis/cli_failure_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace mevaro {
namespace {

TEST(CLIFailureTextTest, DiagnosticNamesOnlyTheSizeOfStandardError) {
  EXPECT_EQ(diagnostic(""),
            "No diagnostic output. Check the AI tool in Settings, then retry AI analysis.");
  // The trailing line feed is counted, so "oops\n" is 5 bytes; the large case shows the count
  // printed as plain digits.
  EXPECT_EQ(diagnostic("oops\n"),
            "The command wrote 5 bytes to stderr; its content was not persisted.");
  EXPECT_EQ(diagnostic(std::string(1'100'000, 'x')),
            "The command wrote 1100000 bytes to stderr; its content was not persisted.");
}

TEST(CLIFailureTextTest, LimitReasonLetsOnlyAShortFirstLineAboutALimitThrough) {
  const std::string longLine = "limit " + std::string(195, 'a');  // 201 characters
  // 200 user-perceived characters of 394 code points: each "é" is e + U+0301.
  std::string decomposed = "usage ";
  for (int i = 0; i < 194; ++i) decomposed += "e\u0301";
  // Only the first line is tried, and U+2028, U+0085 and a vertical tab end it just as line feeds
  // do; it is trimmed after leading empty lines are skipped, and keywords match case-insensitively
  // and as whole words only. The line may be at most 200 grapheme clusters: "usage " plus 194
  // decomposed "é" is exactly 200 clusters and passes, one more cluster is refused.
  const struct {
    const char* name;
    std::optional<std::string> text;
    std::optional<std::string> expected;
  } kCases[] = {
      {"no text", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"only line breaks", "\n\r\n\u2028", std::nullopt},
      {"weekly usage limit", "Weekly usage limit reached", "Weekly usage limit reached"},
      {"trimmed, after empty lines", "\r\n\n \tQuota exceeded for model\t \nmore",
       "Quota exceeded for model"},
      {"case-insensitive", "OUT OF CREDITS", "OUT OF CREDITS"},
      {"credit singular", "credit balance too low", "credit balance too low"},
      {"second line never tried", "Error\nquota exceeded", std::nullopt},
      {"U+2028 ends the first line", "Error\u2028usage limit", std::nullopt},
      {"U+0085 ends the first line", "Error\u0085usage limit", std::nullopt},
      {"vertical tab ends the first line", "Error\vusage limit", std::nullopt},
      {"whole words only", "limitless usages", std::nullopt},
      {"no keyword", "Internal server error", std::nullopt},
      {"201 characters", longLine, std::nullopt},
      {"200 characters", longLine.substr(1), std::nullopt},  // "imit ..." has no keyword
      {"200 characters with keyword", "limit " + std::string(194, 'a'),
       "limit " + std::string(194, 'a')},
      {"counted in grapheme clusters", decomposed, decomposed},
      {"one cluster too many", decomposed + "e\u0301", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // An absent text is passed on as an absent view.
    EXPECT_EQ(limitReason(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt),
              c.expected);
  }
}

// Reads the command back with a POSIX shell and prints its words, one per line.
std::string shellWords(const std::string& command) {
  // "set --" makes the shell split the command into positional parameters, and the loop prints
  // each one on its own line, so the output shows how the shell parsed the quoting.
  const std::string script = "set -- " + command + "; for w; do printf '%s\\n' \"$w\"; done";
  std::string quoted = "'";
  // The script is wrapped in single quotes, with each single quote written as '\'' so it survives
  // that wrapping.
  for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  // Returns an empty string if the shell cannot be started, which makes the comparison fail.
  FILE* pipe = popen(("/bin/sh -c " + quoted).c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[256];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(CLIFailureTextTest, LoginCommandQuotesThePathForAPosixShell) {
  // The path is always single-quoted; claude adds "auth login", codex "login", and antigravity has
  // no sign-in arguments.
  EXPECT_EQ(loginCommand("/Users/a/b's tool/claude", AnalysisTool::claude),
            "'/Users/a/b'\\''s tool/claude' auth login");
  EXPECT_EQ(loginCommand("/usr/bin/codex", AnalysisTool::codex), "'/usr/bin/codex' login");
  EXPECT_EQ(loginCommand("/opt/agy", AnalysisTool::antigravity), "'/opt/agy'");

  // A path holding a single quote, double quotes, a variable, backticks and a backslash must come
  // back as one word, unexpanded, followed by the two argument words.
  const std::string path = "/tmp/it's a \"tool\" $HOME `x` \\ dir/claude";
  EXPECT_EQ(shellWords(loginCommand(path, AnalysisTool::claude)), path + "\nauth\nlogin\n");
}

}  // namespace
}  // namespace mevaro
