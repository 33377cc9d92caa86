/*
 * Checks the text that AnalysisError::errorDescription builds for each factory, first in English
 * and then in Czech with the shared-group interface language set to "cs". Table rows pair a
 * constructed error with its exact expected string, so any change of wording in code or catalog
 * fails a named row. The sign-in test checks how that message is split into lines, and the
 * equality test shows that comparison looks at the case and at every payload value. The Czech
 * fixture writes the language setting before each of its tests and deletes the defaults file
 * afterwards, so the setting does not outlast them.
 */
#include "analysis/analysis_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "platform/user_defaults.h"

namespace mevaro {
namespace {

using Kind = AnalysisError::Kind;

// Each row builds one error and gives its full expected text. The edge rows show how payloads are
// placed. An empty path still yields "found at .". An empty message is replaced by "No diagnostic
// output.", while a blank "  " message is kept as it is. INT32_MIN prints in full as -2147483648,
// and an HTTP status of -1 is printed unchanged.
TEST(AnalysisErrorTest, EnglishMessages) {
  // The rateLimited rows show two choices. With the bridge tool, the given service name gets " via
  // Mevaro CLI Bridge" after it, and with any other tool the name stands alone. With a detail, the
  // text quotes it after "reports a usage limit:". Without one (nullopt), it uses the fixed "is
  // over its usage limit right now" sentence.
  static const struct {
    const char* name;
    AnalysisError error;
    const char* expected;
  } kCases[] = {
      {"executableNotFound", AnalysisError::executableNotFound("/usr/bin/claude"),
       "The AI tool executable was not found at /usr/bin/claude."},
      {"executableNotFound, empty path", AnalysisError::executableNotFound(""),
       "The AI tool executable was not found at ."},
      {"executableNotRunnable", AnalysisError::executableNotRunnable("/opt/x"),
       "The selected AI tool is not executable: /opt/x."},
      {"processLaunchFailed", AnalysisError::processLaunchFailed(AnalysisTool::claude, "EACCES"),
       "Claude Code could not be started: EACCES"},
      {"processFailed", AnalysisError::processFailed(AnalysisTool::codex, 2, "x"),
       "Codex failed with exit code 2: x"},
      {"processFailed, empty message", AnalysisError::processFailed(AnalysisTool::codex, 2, ""),
       "Codex failed with exit code 2: No diagnostic output."},
      {"processFailed, blank message", AnalysisError::processFailed(AnalysisTool::codex, 1, "  "),
       "Codex failed with exit code 1:   "},
      {"processFailed, negative code",
       AnalysisError::processFailed(AnalysisTool::localCommand, -9, "killed"),
       "Local command failed with exit code -9: killed"},
      {"processFailed, lowest code",
       AnalysisError::processFailed(AnalysisTool::codex, INT32_MIN, "m"),
       "Codex failed with exit code -2147483648: m"},
      {"authenticationRequired",
       AnalysisError::authenticationRequired(AnalysisTool::antigravity, "'/usr/bin/agy' login"),
       "Antigravity sign-in has expired or is invalid. Open Terminal and run:\n'/usr/bin/agy' "
       "login\nComplete sign-in, then retry AI analysis. Your recording and transcript are "
       "saved."},
      {"processTimedOut", AnalysisError::processTimedOut(AnalysisTool::claude),
       "Claude Code analysis timed out."},
      {"invalidStructuredOutput", AnalysisError::invalidStructuredOutput("bad JSON"),
       "The structured AI analysis could not be decoded: bad JSON"},
      {"cloudConsentRequired", AnalysisError::cloudConsentRequired(AnalysisTool::claudeAPI),
       "Claude API sends the transcript to an external service. Confirm that in Settings \u2192 "
       "AI before analysis can run. Nothing was sent."},
      {"apiKeyMissing", AnalysisError::apiKeyMissing(AnalysisTool::openAICompatibleAPI),
       "No API key is saved for OpenAI-compatible API. Enter one in Settings \u2192 AI. Nothing "
       "was sent."},
      {"apiKeyRejected", AnalysisError::apiKeyRejected(AnalysisTool::claudeAPI),
       "Claude API rejected the API key. Check the key in Settings \u2192 AI and that it has "
       "access to the selected model."},
      {"endpointMissing", AnalysisError::endpointMissing(AnalysisTool::openAICompatibleAPI),
       "OpenAI-compatible API has no valid base URL. Enter one in Settings \u2192 AI."},
      {"httpRequestFailed",
       AnalysisError::httpRequestFailed(AnalysisTool::claudeAPI, 503, "Overloaded"),
       "Claude API responded with HTTP 503: Overloaded"},
      {"httpRequestFailed, empty message",
       AnalysisError::httpRequestFailed(AnalysisTool::claudeAPI, -1, ""),
       "Claude API responded with HTTP -1: No diagnostic output."},
      {"networkFailure", AnalysisError::networkFailure(AnalysisTool::claudeAPI, ""),
       "Claude API could not be reached: "},
      {"rateLimited, bridge, detail",
       AnalysisError::rateLimited(AnalysisTool::mevaroBridge, "Codex", "Try again at 5pm."),
       "Codex via Mevaro CLI Bridge reports a usage limit: Try again at 5pm. The recording, "
       "transcript and note are saved; retry the AI analysis later."},
      {"rateLimited, other tool, detail",
       AnalysisError::rateLimited(AnalysisTool::claudeAPI, "Anthropic", "Quota reached."),
       "Anthropic reports a usage limit: Quota reached. The recording, transcript and note are "
       "saved; retry the AI analysis later."},
      {"rateLimited, bridge, no detail",
       AnalysisError::rateLimited(AnalysisTool::mevaroBridge, "Claude Code", std::nullopt),
       "Claude Code via Mevaro CLI Bridge is over its usage limit right now. The recording, "
       "transcript and note are saved; retry the AI analysis later."},
      {"rateLimited, other tool, no detail",
       AnalysisError::rateLimited(AnalysisTool::codex, "S", std::nullopt),
       "S is over its usage limit right now. The recording, transcript and note are saved; "
       "retry the AI analysis later."},
      {"responseRefused", AnalysisError::responseRefused(AnalysisTool::appleIntelligence),
       "Apple Intelligence declined to analyze this recording."},
      {"onDeviceModelUnavailable", AnalysisError::onDeviceModelUnavailable("Not enabled."),
       "Apple Intelligence is not available: Not enabled."},
      {"onDeviceModelLanguageUnsupported", AnalysisError::onDeviceModelLanguageUnsupported("Czech"),
       "Apple Intelligence does not support Czech as the output language. Choose another output "
       "language or another AI tool."},
      {"bridgeToolUnavailable", AnalysisError::bridgeToolUnavailable("Codex"),
       "Mevaro CLI Bridge cannot run Codex on this computer: it is not installed there or not "
       "ready. "
       "In Settings \u2192 AI, choose a model for a tool the bridge lists under Usable tools, "
       "then retry AI analysis."},
      {"transcriptChunkTooLarge", AnalysisError::simple(Kind::transcriptChunkTooLarge),
       "A transcript segment or partial analysis is too large to process safely."},
      {"emptyOutput", AnalysisError::simple(Kind::emptyOutput),
       "The AI tool returned an empty analysis."},
      {"outputTooLarge", AnalysisError::simple(Kind::outputTooLarge),
       "The AI tool returned an analysis that is too large."},
      {"reservedMarkerInOutput", AnalysisError::simple(Kind::reservedMarkerInOutput),
       "The AI analysis contains a reserved Mevaro marker."},
      {"localToolUnavailableOnThisPlatform",
       AnalysisError::simple(Kind::localToolUnavailableOnThisPlatform),
       "AI analysis uses a locally installed command-line tool that this device cannot run. "
       "Transfer the recording to your computer to analyze it there."},
      {"bridgeNotRunning", AnalysisError::simple(Kind::bridgeNotRunning),
       "The Mevaro CLI Bridge is not running on this computer. Start it, then retry AI analysis."},
  };
  // All rows share one EXPECT, so SCOPED_TRACE adds the row name to any failure report to show
  // which case broke.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.errorDescription(), c.expected);
  }
}

// The sign-in message must put the login command alone on its own line so it can be copied as it
// is. The command contains "{1}" to show that it is inserted as a plain value and not read as a
// placeholder itself.
TEST(AnalysisErrorTest, LoginCommandStandsOnALineOfItsOwn) {
  const std::string login = "'/home/u/.local/bin/agy' auth login {1}";
  const std::string text =
      AnalysisError::authenticationRequired(AnalysisTool::antigravity, login).errorDescription();
  // The two line breaks split the text into the instruction, the command and the closing
  // sentences.
  const std::size_t first = text.find('\n');
  const std::size_t second = text.find('\n', first + 1);
  // ASSERT ends the test here when there are fewer than two breaks, so the substr calls below
  // never run with npos positions.
  ASSERT_NE(second, std::string::npos);
  // A third break would mean the command or the sentences around it were split further.
  EXPECT_EQ(text.find('\n', second + 1), std::string::npos);
  EXPECT_TRUE(text.substr(0, first).ends_with("Open Terminal and run:"));
  // The length second - first - 1 takes exactly the characters between the two breaks. For
  // example, breaks at positions 10 and 20 give the 9 characters from 11 through 19.
  EXPECT_EQ(text.substr(first + 1, second - first - 1), login);
  EXPECT_TRUE(text.substr(second + 1).starts_with("Complete sign-in"));
}

// Two errors are equal only when they come from the same factory case and every payload value
// matches.
TEST(AnalysisErrorTest, EqualityIsStructural) {
  using E = AnalysisError;
  EXPECT_EQ(E::processTimedOut(AnalysisTool::codex), E::processTimedOut(AnalysisTool::codex));
  EXPECT_NE(E::processTimedOut(AnalysisTool::codex), E::processTimedOut(AnalysisTool::claude));
  // Same payload values, different cases.
  EXPECT_NE(E::apiKeyMissing(AnalysisTool::codex), E::apiKeyRejected(AnalysisTool::codex));
  EXPECT_NE(E::executableNotFound("/x"), E::executableNotRunnable("/x"));
  EXPECT_NE(E::processLaunchFailed(AnalysisTool::codex, "m"),
            E::networkFailure(AnalysisTool::codex, "m"));
  // Payloads count, including an absent detail against an empty one.
  EXPECT_NE(E::processFailed(AnalysisTool::codex, 1, "m"),
            E::processFailed(AnalysisTool::codex, 2, "m"));
  // An absent detail (nullopt) and an empty detail are different values, and they also lead to
  // different sentences in the description.
  EXPECT_NE(E::rateLimited(AnalysisTool::codex, "S", std::nullopt),
            E::rateLimited(AnalysisTool::codex, "S", ""));
  EXPECT_EQ(E::rateLimited(AnalysisTool::codex, "S", "d"),
            E::rateLimited(AnalysisTool::codex, "S", "d"));
  // A case that carries a single string compares that string, and the same text under a different
  // case is still unequal.
  EXPECT_EQ(E::onDeviceModelUnavailable("r"), E::onDeviceModelUnavailable("r"));
  EXPECT_NE(E::onDeviceModelUnavailable("r"), E::onDeviceModelLanguageUnsupported("r"));
  // Errors built with simple() compare by their Kind alone.
  EXPECT_EQ(E::simple(Kind::emptyOutput), E::simple(Kind::emptyOutput));
  EXPECT_NE(E::simple(Kind::emptyOutput), E::simple(Kind::outputTooLarge));
}

// Fixture for Czech text: the interface language is read from the shared-group user defaults under
// the key mevaroInterfaceLanguage.
class AnalysisErrorCzechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT stops the test in SetUp when the setting cannot be written, so no Czech expectation
    // is checked against English text.
    ASSERT_TRUE(UserDefaults::sharedGroup().set("mevaroInterfaceLanguage", "cs"));
  }
  // The whole defaults file is deleted, not just the one key, so later tests start with no stored
  // settings.
  void TearDown() override { std::filesystem::remove(UserDefaults::sharedGroup().file()); }
};

// The message is translated as one sentence with its values in place, and the derived
// piece (the empty-message stand-in) is translated too.
TEST_F(AnalysisErrorCzechTest, MessagesAreTranslatedWithValuesInPlace) {
  static const struct {
    const char* name;
    AnalysisError error;
    const char* expected;
  } kCases[] = {
      {"processFailed", AnalysisError::processFailed(AnalysisTool::codex, -9, ""),
       "Nástroj Codex selhal s návratovým kódem -9: Žádný diagnostický výstup."},
      // The catalogs leave out what no build of the bridge raises: such a text stays English.
      {"rateLimited via the bridge",
       AnalysisError::rateLimited(AnalysisTool::mevaroBridge, "Claude Code", std::nullopt),
       "Claude Code via Mevaro CLI Bridge is over its usage limit right now. The recording, "
       "transcript and note are saved; retry the AI analysis later."},
      {"authenticationRequired",
       AnalysisError::authenticationRequired(AnalysisTool::claude, "'/bin/claude' auth login"),
       "Přihlášení k nástroji Claude Code vypršelo nebo je neplatné. Otevřete Terminál a "
       "spusťte:\n'/bin/claude' auth login\nDokončete přihlášení a potom analýzu AI zopakujte. "
       "Vaše nahrávka i přepis zůstávají uloženy."},
      {"executableNotFound", AnalysisError::executableNotFound("/opt/{1}"),
       "Spustitelný soubor nástroje AI nebyl nalezen v umístění /opt/{1}."},
  };
  // Same row-by-row check as the English table, with the row name added to any failure.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.errorDescription(), c.expected);
  }
}

}  // namespace
}  // namespace mevaro
