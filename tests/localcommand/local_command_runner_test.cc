/*
 * Tests BridgeLocalCommandRunner, which checks the configuration, creates a fresh private work
 * directory, and hands an AnalysisCommand to an AnalysisCommandRunning implementation. It then
 * turns the result into cleaned Markdown text or a failure. RecordingRunner replaces the process
 * runner: it snapshots the command and its directory at call time and returns a scripted reply.
 * The fixture's TearDown checks that no work directory survives any run. Later tests call the
 * static helpers directly: the diagnostic line built from standard error, the prompt-echo check
 * and terminal-escape stripping.
 */
#include "localcommand/local_command_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/text.h"
#include "platform/user_defaults.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/work_directories.h"

namespace mevaro {

// GoogleTest looks for this name.
// NOLINTNEXTLINE(readability-identifier-naming)
void PrintTo(const AnalysisError& error, std::ostream* os) {
  *os << "AnalysisError{kind " << static_cast<int>(error.kind) << ", path \"" << error.path
      << "\", code " << error.code << ", message \"" << error.message << "\"}";
}

namespace {

using Failure = BridgeLocalCommandRunFailure;
using Kind = AnalysisError::Kind;

// The failure a non-zero exit is expected to produce, tagged with the local-command tool.
AnalysisError processFailed(std::int32_t exitCode, std::string message) {
  return AnalysisError::processFailed(AnalysisTool::localCommand, exitCode, std::move(message));
}

// The English fallback sentence used when no standard-error line may be shown. Its count is the
// byte length of the whole standard error, not of the last line.
std::string summary(std::size_t bytes) {
  return "The command wrote " + std::to_string(bytes) +
         " bytes to stderr; its content was not persisted.";
}

// Concatenates piece count times, to build inputs of exact byte or character lengths.
std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// "Mevaro-Local-" and a UUID in upper-case canonical form.
bool isWorkDirectoryName(std::string_view name) {
  constexpr std::string_view prefix = "Mevaro-Local-";
  // 36 is the canonical UUID length: 32 digits and four hyphens.
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 36) return false;
  const std::string_view uuid = name.substr(prefix.size());
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // Hyphens sit at offsets 8, 13, 18 and 23, and every other position must be a digit or A to F,
    // so lower-case hex is refused.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = uuid[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (hyphen ? c != '-' : !hex) return false;
  }
  return true;
}

// Records every command and what its working directory looked like while it "ran", and
// answers with a scripted outcome.
class RecordingRunner : public AnalysisCommandRunning {
 public:
  struct Call {
    AnalysisCommand command;
    AnalysisTool tool = AnalysisTool::unrecognized;
    // Sampled when run is called. The fake never waits, so this is the only trace of a stop
    // request.
    bool stopRequested = false;
    bool directoryExisted = false;
    bool directoryWasEmpty = false;
    std::filesystem::perms directoryPermissions = std::filesystem::perms::unknown;
  };

  // The default reply is a success with "ok" on standard output and nothing on standard error,
  // which is why plain run() answers "ok".
  Result<AnalysisCommandResult, AnalysisFailure> reply = AnalysisCommandResult{0, "ok", ""};
  std::vector<Call> calls;

  Result<AnalysisCommandResult, AnalysisFailure> run(const AnalysisCommand& command,
                                                     AnalysisTool tool,
                                                     std::stop_token stop) override {
    // The directory is inspected during the call because the runner under test removes it
    // afterwards, as TearDown requires.
    Call call{command, tool, stop.stop_requested()};
    // The error_code overloads keep a missing directory from throwing, so a failed lookup just
    // leaves the flags false.
    std::error_code error;
    const auto& directory = command.currentDirectoryURL;
    call.directoryExisted = std::filesystem::is_directory(directory, error);
    // is_empty is asked only about an existing directory, so directoryWasEmpty is false whenever
    // directoryExisted is.
    call.directoryWasEmpty = call.directoryExisted && std::filesystem::is_empty(directory, error);
    call.directoryPermissions = std::filesystem::status(directory, error).permissions();
    calls.push_back(call);
    return reply;
  }
};

class LocalCommandRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A real executable file is needed because the runner checks the path on disk before calling
    // the fake. The script itself never runs.
    executable_ = (tools_.path() / "analyze").string();
    std::ofstream(executable_) << "#!/bin/sh\ncat\n";
    std::filesystem::permissions(executable_, std::filesystem::perms(0755));
    configuration_.executablePath = executable_;
    configuration_.isEnabled = true;
  }

  // Every run, whatever its outcome, leaves no working directory behind.
  void TearDown() override { EXPECT_TRUE(testing::workDirectoriesLeft().empty()); }

  // Builds a new BridgeLocalCommandRunner per call from the fixture's configuration and the shared
  // fake. Calls therefore accumulate across runs, and configuration changes made between runs take
  // effect.
  Result<std::string, Failure> run(const std::string& prompt = "Summarise the meeting.",
                                   std::stop_token stop = {}) {
    return BridgeLocalCommandRunner{configuration_, runner_}.run(prompt, std::move(stop));
  }

  Result<std::string, Failure> runReplying(AnalysisCommandResult result,
                                           const std::string& prompt = "Summarise.") {
    // Sets the fake's next reply; it stays in place until changed.
    runner_->reply = std::move(result);
    return run(prompt);
  }

  testing::TempDir tools_;
  std::string executable_;
  BridgeLocalCommandConfiguration configuration_;
  // Shared, so the recorded calls stay readable here after each runner built in run() is gone.
  std::shared_ptr<RecordingRunner> runner_ = std::make_shared<RecordingRunner>();
};

TEST_F(LocalCommandRunnerTest, RunsTheProgramWithThePromptInAFreshPrivateDirectory) {
  // Arguments must reach the command exactly as stored, surrounding spaces and $HOME included.
  configuration_.arguments = {"run", "  llama3  ", "$HOME"};
  configuration_.timeoutSeconds = 42;
  // Multi-byte text with no final line break; standard input must equal the prompt byte for byte.
  const std::string prompt = "Line one\nZ\xC3\xA1pis z porady \xE2\x80\x94 no trailing break";

  ASSERT_EQ(run(prompt), "ok");
  std::stop_source cancelled;
  cancelled.request_stop();
  ASSERT_EQ(run(prompt, cancelled.get_token()), "ok");  // the fake ignores it; it only looks

  ASSERT_EQ(runner_->calls.size(), 2u);
  const auto& call = runner_->calls[0];
  EXPECT_EQ(call.tool, AnalysisTool::localCommand);
  EXPECT_EQ(call.command.executableURL, executable_);
  EXPECT_EQ(call.command.arguments, configuration_.arguments);
  EXPECT_EQ(call.command.standardInput, prompt);
  EXPECT_EQ(call.command.timeout, std::chrono::seconds(42));

  const auto& directory = call.command.currentDirectoryURL;
  // The work directory sits directly in the system temporary directory under a fresh UUID name.
  // While the command ran, it was empty and readable only by its owner (0700).
  EXPECT_EQ(directory.parent_path(), paths::temporaryDirectory());
  EXPECT_TRUE(isWorkDirectoryName(directory.filename().string())) << directory;
  EXPECT_TRUE(call.directoryExisted);
  EXPECT_TRUE(call.directoryWasEmpty);
  EXPECT_EQ(call.directoryPermissions, std::filesystem::perms(0700));
  EXPECT_FALSE(call.stopRequested);
  EXPECT_TRUE(runner_->calls[1].stopRequested);
  // Each run makes its own directory, so the second run's directory differs from the first.
  EXPECT_NE(runner_->calls[1].command.currentDirectoryURL, directory);
}

// Every row fails with no process started. The disabled and not-set-up cases give the bare
// BridgeLocalCommandError, while a missing or unrunnable path is named in an AnalysisError.
TEST_F(LocalCommandRunnerTest, UnusableCommandsFailBeforeAnythingRuns) {
  std::filesystem::create_directory(tools_.path() / "folder");
  const std::string plain = (tools_.path() / "notes.txt").string();
  std::ofstream(plain) << "text";
  // Ready when the tool list was built, gone when the request comes.
  BridgeLocalCommandConfiguration surveyed = configuration_;
  surveyed.executablePath = (tools_.path() / "deleted").string();
  std::filesystem::copy_file(executable_, surveyed.executablePath);
  // The file was ready when surveyed. Removing it shows that the runner checks the path again at
  // run time instead of trusting the earlier result.
  ASSERT_EQ(surveyed.availability(), BridgeLocalCommandAvailability::ready);
  std::filesystem::remove(surveyed.executablePath);
  const std::string deleted = surveyed.executablePath;

  // Not static because the paths depend on this fixture's temporary directory.
  const struct {
    const char* name;
    std::string path;
    bool isEnabled;
    Failure expected;
  } kCases[] = {
      {"not set up", "", true, BridgeLocalCommandError{}},
      {"turned off", executable_, false, BridgeLocalCommandError{}},
      {"bare name", "sh", true, AnalysisError::executableNotFound("sh")},
      {"file deleted after the survey", deleted, true, AnalysisError::executableNotFound(deleted)},
      {"directory", (tools_.path() / "folder").string(), true,
       AnalysisError::executableNotRunnable((tools_.path() / "folder").string())},
      {"not executable", plain, true, AnalysisError::executableNotRunnable(plain)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    configuration_.executablePath = c.path;
    configuration_.isEnabled = c.isEnabled;
    const auto result = run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected);
  }
  // Checked once after all rows: none of them reached the process runner.
  EXPECT_TRUE(runner_->calls.empty());
}

// Each failure of the process runner comes back as the same value in the runner's own failure
// type.
TEST_F(LocalCommandRunnerTest, ProcessRunnerFailuresPassThroughUnchanged) {
  const AnalysisError timedOut = AnalysisError::processTimedOut(AnalysisTool::localCommand);
  const AnalysisError launch =
      AnalysisError::processLaunchFailed(AnalysisTool::localCommand, "Exec format error");

  const struct {
    const char* name;
    AnalysisFailure failure;
    Failure expected;
  } kCases[] = {
      {"time-out", timedOut, timedOut},
      {"launch failure", launch, launch},
      {"cancellation", CancellationError{}, CancellationError{}},
      {"other", OtherError{"FileSystemError", "x"}, OtherError{"FileSystemError", "x"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    runner_->reply = makeUnexpected(c.failure);
    const auto result = run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected);
  }
}

// Points the temporary directory at a path whose parents do not exist. Creating the work directory
// therefore fails, and the process runner is never called.
TEST_F(LocalCommandRunnerTest, UncreatableWorkDirectoryIsAFileSystemError) {
  Result<std::string, Failure> result;
  {
    testing::ScopedEnv env;
    env.set("TMPDIR", (tools_.path() / "missing" / "tmp").string());
    // run() is the only call made while the override is in place.
    result = run();
  }

  ASSERT_FALSE(result.has_value());
  // The failure is a variant; this one must be OtherError, the alternative that carries a type
  // name.
  const auto* error = std::get_if<OtherError>(&result.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->typeName, "FileSystemError");
  EXPECT_TRUE(runner_->calls.empty());
}

// Cleaning turns CR LF into LF, removes complete terminal escape sequences, replaces invalid UTF-8
// with U+FFFD and trims white space and breaks at both ends. A lone CR and code fences stay.
// Output that is empty after cleaning gives the emptyOutput error, even when the raw bytes were
// not empty.
TEST_F(LocalCommandRunnerTest, AnswersStandardOutputCleaned) {
  const struct {
    const char* name;
    std::string standardOutput;
    Result<std::string, Failure> expected;
  } kCases[] = {
      {"CR LF lines, leading spaces, final break", "  # Heading\r\n\r\nBody\r\n",
       "# Heading\n\nBody"},
      {"colours", "\x1B[1;32mGreen\x1B[0m text", "Green text"},
      {"window title ended by BEL",
       "\x1B]0;my title\x07"
       "Answer",
       "Answer"},
      {"hyperlink ended by ESC backslash", "\x1B]8;;http://x\x1B\\link\x1B]8;;\x1B\\", "link"},
      {"lone CR stays", "a\rb", "a\rb"},
      {"invalid UTF-8 is replaced", "ok\xFF", "ok\xEF\xBF\xBD"},
      {"code fences stay", "```md\n# x\n```", "```md\n# x\n```"},
      {"escape found only after the trim", "\xE2\x80\xA8 x \x1B[K\n", "x"},
      {"nothing", "", makeUnexpected(Failure{AnalysisError::simple(Kind::emptyOutput)})},
      {"only white space and breaks", " \r\n\t\n\xC2\xA0",
       makeUnexpected(Failure{AnalysisError::simple(Kind::emptyOutput)})},
      {"only control sequences", "\x1B[2J\x1B[H\x1B]0;t\x07",
       makeUnexpected(Failure{AnalysisError::simple(Kind::emptyOutput)})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The exit code is 0 and standard error has text, but those warnings never reach the answer.
    EXPECT_EQ(runReplying({0, c.standardOutput, "warnings are ignored on success"}), c.expected);
  }
}

// Two limits apply. The cleaned Markdown may hold at most 1,000,000 bytes, so 500,000 two-byte
// characters pass and 500,001 (1,000,002 bytes) fail. The raw output is refused at
// maximumStructuredOutputBytes before any cleaning, even when it would clean down to one
// character.
TEST_F(LocalCommandRunnerTest, LimitsTheSizeOfOutputAndMarkdown) {
  const auto tooLarge = makeUnexpected(Failure{AnalysisError::simple(Kind::outputTooLarge)});
  const std::string million(1'000'000, 'a');
  const struct {
    const char* name;
    std::string standardOutput;
    bool answered;
  } kCases[] = {
      {"Markdown of exactly the limit", million, true},
      {"the limit after trimming", "\n\n" + million + "  \r\n", true},
      {"one byte over", million + "b", false},
      {"limit counts bytes, not characters", repeated("\xC3\xA9", 500'000), true},
      {"one two-byte character over", repeated("\xC3\xA9", 500'001), false},
      {"captured part of a huge output", std::string(maximumStructuredOutputBytes, 'a'), false},
      {"raw output over the cap, before cleaning",
       std::string(maximumStructuredOutputBytes, ' ') + "x", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = runReplying({0, c.standardOutput, ""});
    if (c.answered) {
      ASSERT_TRUE(result.has_value());
      // Every accepted row cleans to exactly the 1,000,000-byte limit.
      EXPECT_EQ(result->size(), 1'000'000u);
    } else {
      EXPECT_EQ(result, tooLarge);
    }
  }
}

// On a non-zero exit the output is ignored and the message is one line taken from standard error:
// the last non-empty one, cut to 200 characters plus an ellipsis. If that line echoes the prompt,
// the byte-count sentence replaces it; if there is nothing, a fixed sentence is used. In the echo
// row the count is the 8 bytes of "loading\n", the echoed line and its final break, so echo.size()
// + 9.
TEST_F(LocalCommandRunnerTest, NonZeroExitFailsWithADiagnosticLine) {
  const std::string longLine = repeated("0123456789", 30);
  const std::string prompt = "Transcript: We agreed to ship the release on Friday.";
  // Upper case, a run of spaces and a tab still match the prompt, because the echo check ignores
  // case and collapses white space.
  const std::string echo = "error: WE AGREED   to ship the\trelease";
  const struct {
    const char* name;
    std::int32_t exitCode;
    std::string standardError;
    std::string message;
  } kCases[] = {
      {"empty standard error", 3, "", "No diagnostic output."},
      {"last non-empty line", 1, "warning: slow\nerror: model not found\n\n\n",
       "error: model not found"},
      {"long line is cut", 1, "first\n" + longLine, longLine.substr(0, 200) + "\xE2\x80\xA6"},
      {"line echoing the prompt", 1, "loading\n" + echo + "\n", summary(echo.size() + 9)},
      {"killed by a signal", 9, "", "No diagnostic output."},
      {"negative code", -2, "bad\n", "bad"},
  };
  // The exit code is carried into the error unchanged, 9 and negative codes included.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runReplying({c.exitCode, "# ignored output", c.standardError}, prompt),
              makeUnexpected(Failure{processFailed(c.exitCode, c.message)}));
  }
}

// In the first row the byte count is 18: four bytes of breaks and white space, nine of the two
// colour sequences, two of CR LF and three of control bytes and the final break. The 200-character
// cut counts characters, so 200 accented letters of two code points each are kept whole, and a
// 201st brings the ellipsis. A ten-character line counts as an echo when it occurs whole in the
// prompt.
TEST(LocalCommandDiagnosticTest, TakesOneCleanLineOrTheByteCount) {
  const std::string prompt = "Alice: the budget is approved. Bob: thanks.";
  const std::string combining = "e\xCC\x81";  // one character, two code points
  const struct {
    const char* name;
    std::string standardError;
    std::string expected;
  } kCases[] = {
      {"nothing presentable", "\n\t \n\x1B[31m\x1B[0m\r\n\x01\x02\n", summary(18)},
      {"breaks of every kind",
       "a\r\nb\xC2\x85"
       "c\xE2\x80\xA9"
       "last\x0B\x0C",
       "last"},
      {"control and format characters removed", " \x1B[31mfa\x07tal\xE2\x80\x8B!\x1B[0m\t\r",
       "fatal!"},
      {"invalid UTF-8 replaced", "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"200 characters kept whole", repeated(combining, 200), repeated(combining, 200)},
      {"201 characters cut", repeated(combining, 201), repeated(combining, 200) + "\xE2\x80\xA6"},
      {"10 characters found in the prompt", "budget is ", summary(10)},
      {"10 characters not in the prompt", "disk full!", "disk full!"},
      {"echo judged on the last line only", "the budget is approved\nout of memory",
       "out of memory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BridgeLocalCommandRunner::diagnosticFromStandardError(c.standardError, prompt),
              c.expected);
  }
}

// The two sentences follow the language stored under "mevaroInterfaceLanguage" in the shared
// defaults. The second input is 11 bytes long, which is the count each summary sentence quotes.
TEST(LocalCommandDiagnosticTest, SentencesFollowTheInterfaceLanguage) {
  static const struct {
    const char* language;
    const char* empty;
    const char* summary;
  } kCases[] = {
      {"cs", "Žádný diagnostický výstup.",
       "Počet bajtů, které příkaz zapsal do stderr: 11; jejich obsah nebyl uložen."},
      {"sk", "Žiadny diagnostický výstup.",
       "Počet bajtov, ktoré príkaz zapísal do stderr: 11; ich obsah nebol uložený."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.language);
    ASSERT_TRUE(UserDefaults::sharedGroup().set("mevaroInterfaceLanguage", c.language));
    EXPECT_EQ(BridgeLocalCommandRunner::diagnosticFromStandardError("", "p"), c.empty);
    EXPECT_EQ(BridgeLocalCommandRunner::diagnosticFromStandardError("\n \x1B[0m\n\t\n\x01\n", "p"),
              c.summary);
  }
  // Removes the stored language so the other tests get their English sentences.
  std::filesystem::remove(UserDefaults::sharedGroup().file());
}

TEST(LocalCommandDiagnosticTest, NeverRepeatsAPieceOfThePrompt) {
  const std::string prompt =
      "Meeting notes.\nAnna:  The Q3 forecast looks weak; we should cut travel costs by 15 %.\n"
      "Petr: Agreed, and let us revisit the hiring plan in October.";
  // Works on Unicode scalars so each stretch starts and ends on whole characters.
  const std::u32string scalars = text::toScalars(prompt);
  // Every quoted stretch of the prompt within one of its lines that holds at least 16
  // characters other than white space, shouted, its spaces turned into tabs and wrapped in a
  // message, yields only the byte count.
  for (std::size_t start = 0; start < scalars.size(); ++start) {
    // Takes stretches of 16, 20, 24 and 40 scalars from every start position, skipping those that
    // would run past the end.
    for (std::size_t length : {16u, 20u, 24u, 40u}) {
      if (start + length > scalars.size()) continue;
      const std::u32string stretch = scalars.substr(start, length);
      // A stretch that crosses a break does not lie within one line of the prompt, so it is left
      // out.
      if (stretch.find(U'\n') != std::u32string::npos) continue;
      // Stretches with fewer than 16 characters other than spaces fall outside the rule stated
      // above and are skipped.
      if (std::count_if(stretch.begin(), stretch.end(), [](char32_t c) { return c != U' '; }) <
          16) {
        continue;
      }
      std::string quoted = text::upper(text::fromScalars(stretch));
      for (auto& c : quoted) {
        if (c == ' ') c = '\t';
      }
      // The quoted stretch sits on the last non-empty line, after an unrelated first line, so it
      // is the line the diagnostic would otherwise show.
      const std::string standardError = "warn\nerror: could not parse \"" + quoted + "\" here\n";
      SCOPED_TRACE(quoted);
      EXPECT_EQ(BridgeLocalCommandRunner::diagnosticFromStandardError(standardError, prompt),
                summary(standardError.size()));
    }
  }
}

// Both texts are normalized: case is ignored, runs of white space and breaks become one space, and
// the ends are trimmed. A line shorter than 16 characters echoes when it occurs whole in the
// prompt; a longer one echoes when any window of 16 consecutive characters does. In the
// fifteen-character row the longest shared run is " is approved by", one character short. Empty or
// blank inputs never echo.
TEST(LocalCommandEchoTest, ComparesNormalizedWindowsOfSixteenCharacters) {
  const std::string combining = "e\xCC\x81";
  const struct {
    const char* name;
    std::string line;
    std::string prompt;
    bool echoes;
  } kCases[] = {
      {"empty line", "", "anything", false},
      {"blank line", " \t\xC2\xA0", "a b", false},
      {"empty prompt", "x", "", false},
      {"blank prompt", "x", "\n \n", false},
      {"short line inside", "Budget", "the budget is approved", true},
      {"short line not inside", "budgets", "the budget is approved", false},
      {"white space runs and breaks are one space",
       "A\xC2\xA0\xC2\xA0"
       "B",
       "x a\n\t b y", true},
      {"ends are trimmed", "  approved  ", "approved.", true},
      {"one window of a long line", "fatal: could not read 'IS APPROVED BY ALL'",
       "the budget is approved by all", true},
      {"fifteen characters in common are not enough", "xxxxx is approved byyyyyy",
       "the budget is approved by all", false},
      {"windows count characters, not code points", repeated(combining, 17),
       "a " + repeated(combining, 8) + " b " + repeated(combining, 16), true},
      {"no window of sixteen characters matches", repeated(combining, 17),
       repeated(combining, 8) + " " + repeated(combining, 15), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BridgeLocalCommandRunner::echoesPrompt(c.line, c.prompt), c.echoes);
  }
}

// Only complete sequences go. A control sequence needs its final byte, and an OSC string ends at
// BEL or at ESC backslash; without a terminator only the ESC ] introducer is dropped. A
// two-character escape is ESC followed by a character such as M, backslash, underscore or @, but
// not a lower-case letter or [. Text without ESC comes back unchanged, invalid bytes included.
TEST(LocalCommandEscapesTest, RemovesOnlyCompleteSequences) {
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } kCases[] = {
      {"no escape: unchanged, even invalid bytes", "a\xFF\x07]", "a\xFF\x07]"},
      {"control sequence with intermediates", "a\x1B[?25l\x1B[1 qb", "ab"},
      {"control sequence without a final byte", "a\x1B[12;\x01", "a\x1B[12;\x01"},
      {"ESC [ at the end", "a\x1B[", "a\x1B["},
      {"OSC across lines ended by BEL",
       "a\x1B]2;t\nu\x07"
       "b",
       "ab"},
      {"unterminated OSC loses only ESC ]", "a\x1B]title", "atitle"},
      {"OSC broken by another ESC", "\x1B]t\x1B[0mx", "tx"},
      {"two-character escapes", "\x1BMa\x1B\\b\x1B_c\x1B@", "abc"},
      {"ESC before a lower-case letter stays",
       "\x1B"
       "a",
       "\x1B"
       "a"},
      {"ESC [ is no two-character escape", "\x1B[\xC3\xA9", "\x1B[\xC3\xA9"},
      {"lone ESC at the end", "x\x1B", "x\x1B"},
      {"text around is kept", "\xC3\xA9\x1B[0m\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BridgeLocalCommandRunner::strippingTerminalEscapes(c.text), c.expected);
  }
}

}  // namespace
}  // namespace mevaro
