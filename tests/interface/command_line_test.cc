/*
 * Checks the bridge's command line. readCommandLine turns the argument list into an action, text
 * to print and two flags. helpText lays out the usage for a terminal width and interface language,
 * and wrapText is the word wrapper beneath it. The cases pin down which options may follow which,
 * how unknown input is echoed, what a build without install commands accepts, and that wrapping
 * never drops or splits a word.
 */
#include "interface/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

#include "interface/wrapped_text.h"
#include "model/bridge_model.h"
#include "platform/user_defaults.h"

namespace mevaro {
namespace {

using Action = CommandLineAnswer::Action;

TEST(CommandLineTest, AnswersVersionAndHelpAndRefusesTheRest) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    Action action;
    // Compared as a prefix of the answer's text, so an empty value accepts any text.
    std::string startsWith;
    bool removeSettings = false;
    bool allowUnsigned = false;
  } kCases[] = {
      {"no arguments", {}, Action::run, ""},
      {"--version",
       {"--version"},
       Action::printAndExit,
       "Mevaro CLI Bridge " + BridgeModel::version() + "\n"},
      {"--help",
       {"--help"},
       Action::printAndExit,
       "Usage: mevaro-bridge\n"
       "       mevaro-bridge --install [--allow-unsigned]\n"
       "       mevaro-bridge --uninstall [--remove-settings]\n"
       "       mevaro-bridge --version | --help\n\n"},
      {"--install", {"--install"}, Action::install, ""},
      {"--install allowing an unsigned build over a signed installation",
       {"--install", "--allow-unsigned"},
       Action::install,
       "",
       false,
       true},
      {"--allow-unsigned alone",
       {"--allow-unsigned"},
       Action::failAndExit,
       "mevaro-bridge: unknown argument --allow-unsigned\n"},
      {"--uninstall", {"--uninstall"}, Action::uninstall, ""},
      {"--uninstall with settings",
       {"--uninstall", "--remove-settings"},
       Action::uninstall,
       "",
       true},
      {"--remove-settings alone",
       {"--remove-settings"},
       Action::failAndExit,
       "mevaro-bridge: unknown argument --remove-settings\n"},
      {"more after --install",
       {"--install", "--remove-settings"},
       Action::failAndExit,
       "mevaro-bridge: unknown argument --remove-settings\n"},
      {"-h", {"-h"}, Action::printAndExit, "Usage: mevaro-bridge"},
      {"an unknown option",
       {"--port=1"},
       Action::failAndExit,
       "mevaro-bridge: unknown argument --port=1\n\nUsage:"},
      {"more after --version",
       {"--version", "x"},
       Action::failAndExit,
       "mevaro-bridge: unknown argument x\n"},
      {"a control character is not echoed raw",
       {"\x1b[2J"},
       Action::failAndExit,
       "mevaro-bridge: unknown argument  [2J\n"},
  };
  // Each flag is accepted only right after its own command: --allow-unsigned after --install, and
  // --remove-settings after --uninstall. Anything else after a command, or a flag alone, is an
  // unknown argument. In the last case the escape byte is echoed as a space, hence the two spaces
  // before [2J.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto answer = readCommandLine(c.arguments);
    EXPECT_EQ(answer.action, c.action);
    // substr clips at the text's end, so a shorter text fails the comparison instead of throwing.
    EXPECT_EQ(answer.text.substr(0, c.startsWith.size()), c.startsWith);
    EXPECT_EQ(answer.removeSettings, c.removeSettings);
    EXPECT_EQ(answer.allowUnsigned, c.allowUnsigned);
  }
}

// Splits at line feeds. A final line feed adds no empty line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Splits at any whitespace, so two texts compare by their words alone, whatever the line breaks
// and padding.
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The help fits the terminal in every language, loses no word, and keeps each option's
// description beside it while there is room.
TEST(CommandLineTest, HelpFitsTheWidthInEveryLanguage) {
  // The language is chosen through the shared defaults, whose file is removed at the end so later
  // tests find no stored language.
  auto shared = UserDefaults::sharedGroup();
  for (const char* language : {"en", "cs", "sk"}) {
    ASSERT_TRUE(shared.set("mevaroInterfaceLanguage", language));
    // Width 10000 never wraps, so its words are the reference that every narrower layout must
    // keep, in the same order.
    const std::string wide = helpText(true, 10000);
    for (const std::size_t width : {40u, 60u, 80u, 132u}) {
      SCOPED_TRACE(std::string(language) + " at " + std::to_string(width));
      const std::string help = helpText(true, width);
      for (const auto& line : linesOf(help)) {
        EXPECT_LE(textColumns(line), width) << line;
        EXPECT_TRUE(line.empty() || line.back() != ' ') << "trailing space: " << line;
      }
      EXPECT_EQ(wordsOf(help), wordsOf(wide));
      // An option name followed by padding on the same line means its description sits beside it.
      // From width 45 up it must, and below 45 it must move to the next line.
      const bool beside = help.find("\n  --version          ") != std::string::npos;
      EXPECT_EQ(beside, width >= 45) << help;
    }
  }
  std::filesystem::remove(shared.file());
}

// The system package's build neither offers nor takes the installation commands.
TEST(CommandLineTest, ABuildWithoutInstallCommandsKnowsOnlyVersionAndHelp) {
  // With the first field false, the help offers only the version and help forms.
  const CommandLineSetting packaged{false, 80, 80};
  const std::string help = readCommandLine({"--help"}, packaged).text;
  EXPECT_EQ(help.rfind("Usage: mevaro-bridge\n       mevaro-bridge --version | --help\n\n", 0), 0u)
      << help;
  EXPECT_EQ(help.find("-install"), std::string::npos) << help;
  EXPECT_EQ(help.find("-uninstall"), std::string::npos) << help;
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--install"},
                                                    {"--uninstall"},
                                                    {"--uninstall", "--remove-settings"}}) {
    const auto answer = readCommandLine(arguments, packaged);
    EXPECT_EQ(answer.action, Action::failAndExit);
    // Each command is refused by its first word, with the same message as any unknown argument.
    EXPECT_EQ(answer.text.rfind("mevaro-bridge: unknown argument " + arguments[0] + "\n", 0), 0u)
        << answer.text;
  }
  // With install commands on, the error and usage printed for an unknown option must still fit 40
  // columns.
  const auto narrow = readCommandLine({"-x"}, {true, 200, 40});
  for (const auto& line : linesOf(narrow.text)) EXPECT_LE(textColumns(line), 40u) << line;
}

TEST(WrappedTextTest, BreaksAtSpacesAndKeepsLongWordsWhole) {
  const struct {
    const char* name;
    std::string prefix, text;
    std::size_t width, indent;
    std::string expected;
  } kCases[] = {
      {"fits", "", "a bb ccc", 8, 0, "a bb ccc"},
      {"breaks before the word that overflows", "", "a bb ccc", 7, 0, "a bb\nccc"},
      {"hanging indent after a prefix", "  -x  ", "one two three", 12, 6,
       "  -x  one\n      two\n      three"},
      {"a word wider than the line stays whole", "", "a /very/long/path b", 6, 2,
       "a\n  /very/long/path\n  b"},
      {"runs of spaces become one", "", "a   b ", 10, 0, "a b"},
      {"a line feed starts a new line", "", "a\nb", 10, 1, "a\n b"},
      {"characters count, not bytes", "", "žluťoučký kůň", 13, 0, "žluťoučký kůň"},
  };
  // Worked cases. At width 7, "a bb ccc" is 8 columns, so ccc moves down. After the 6-column
  // prefix, "one" ends at column 9 and " two" would reach 13 > 12, so the later words go on lines
  // indented by 6. /very/long/path is wider than 6, so it gets a line of its own rather than being
  // cut. The Czech text is 13 characters but more bytes, and it fits width 13.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wrapText(c.prefix, c.text, c.width, c.indent), c.expected);
  }
}

}  // namespace
}  // namespace mevaro
