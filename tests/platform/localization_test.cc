#include "platform/localization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <thread>

#include "platform/embedded_catalogs.h"
#include "platform/user_defaults.h"

namespace mevaro {
namespace {

constexpr const char* kTimedOut = "{1} analysis timed out.";
constexpr const char* kFailed = "{1} failed with exit code {2}: {3}";

TEST(LocalizationTest, LanguageCodesFindTheirCatalog) {
  static const struct {
    const char* code;
    const char* expected;
  } kCases[] = {
      {"cs", "Analýze nástrojem Codex vypršel časový limit."},
      {"cs_CZ", "Analýze nástrojem Codex vypršel časový limit."},
      {"cs-CZ", "Analýze nástrojem Codex vypršel časový limit."},
      {"CS", "Analýze nástrojem Codex vypršel časový limit."},
      {"cs_CZ.UTF-8@euro", "Analýze nástrojem Codex vypršel časový limit."},
      {"sk_SK.UTF-8", "Analýze nástrojom Codex vypršal časový limit."},
      {"sk-Latn-SK", "Analýze nástrojom Codex vypršal časový limit."},
      {"en", "Codex analysis timed out."},
      {"de_DE", "Codex analysis timed out."},
      {"xx_CS", "Codex analysis timed out."},
      {"", "Codex analysis timed out."},
      {"_cs", "Codex analysis timed out."},
      {"C", "Codex analysis timed out."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(translate(kTimedOut, c.code, {"Codex"}), c.expected);
  }
  // A text no catalog knows stays English in every language.
  EXPECT_EQ(translate("Not in any catalog {1}", "cs", {"x"}), "Not in any catalog x");
}

// The whole sentence is translated first, then the values go into the translated format,
// as they are: a value that looks like a placeholder or a format stays literal.
TEST(LocalizationTest, ValuesAreInsertedVerbatimAfterTranslation) {
  EXPECT_EQ(translate(kFailed, "cs", {"Codex", "-9", "{1} %s {3}"}),
            "Nástroj Codex selhal s návratovým kódem -9: {1} %s {3}");
  EXPECT_EQ(translate(kFailed, "en", {"{2}", "{3}", "{1}"}), "{2} failed with exit code {3}: {1}");
  // Placeholders without a value, and braces that are not placeholders, stay as written.
  EXPECT_EQ(translate("{1} {2} {0} {x} {} {99999999999999999999} {", "en", {"a"}),
            "a {2} {0} {x} {} {99999999999999999999} {");
}

TEST(LocalizationTest, LocalizedFollowsTheSharedCodeOnEveryCall) {
  UserDefaults shared = UserDefaults::sharedGroup();
  EXPECT_EQ(localized(kTimedOut, {"Codex"}), "Codex analysis timed out.");
  ASSERT_TRUE(shared.set("mevaroInterfaceLanguage", "cs"));
  EXPECT_EQ(localized(kTimedOut, {"Codex"}), "Analýze nástrojem Codex vypršel časový limit.");
  ASSERT_TRUE(shared.set("mevaroInterfaceLanguage", "sk"));
  EXPECT_EQ(localized(kTimedOut, {"Codex"}), "Analýze nástrojom Codex vypršal časový limit.");
  ASSERT_TRUE(shared.set("mevaroInterfaceLanguage", "ja"));
  EXPECT_EQ(localized(kTimedOut, {"Codex"}), "Codex analysis timed out.");
  std::filesystem::remove(shared.file());
}

TEST(LocalizationTest, ConcurrentLookupsInSeveralLanguages) {
  const char* codes[] = {"cs", "sk_SK", "en", "cs-CZ", "de"};
  std::vector<std::string> expected;
  for (const char* code : codes) expected.push_back(translate(kFailed, code, {"A", "1", "m"}));
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::size_t which = static_cast<std::size_t>(t + i) % std::size(codes);
        EXPECT_EQ(translate(kFailed, codes[which], {"A", "1", "m"}), expected[which]);
      }
    });
  }
}

// Every entry of every compiled catalog, read straight from the .mo bytes.
std::vector<std::pair<std::string, std::string>> entries(const EmbeddedCatalog& catalog) {
  auto word = [&](std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, catalog.bytes.data() + at, sizeof value);
    return static_cast<std::size_t>(value);
  };
  auto string = [&](std::size_t table, std::size_t i) {
    const std::size_t length = word(table + 8 * i), offset = word(table + 8 * i + 4);
    return std::string(reinterpret_cast<const char*>(catalog.bytes.data()) + offset, length);
  };
  std::vector<std::pair<std::string, std::string>> result;
  EXPECT_EQ(word(0), 0x950412deu) << "little-endian .mo expected";
  for (std::size_t i = 0; i < word(8); ++i) {
    result.emplace_back(string(word(12), i), string(word(16), i));
  }
  return result;
}

// The {n} placeholders of a text, with repeats.
std::multiset<std::string> placeholders(const std::string& s) {
  std::multiset<std::string> found;
  for (std::size_t open = s.find('{'); open != std::string::npos; open = s.find('{', open + 1)) {
    std::size_t end = open + 1;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    if (end > open + 1 && end < s.size() && s[end] == '}')
      found.insert(s.substr(open, end - open + 1));
  }
  return found;
}

// A translation that drops or invents a placeholder would lose or garble a value; one
// that loses the arrow or the ellipsis no longer matches the menu it points to.
TEST(LocalizationTest, EveryTranslationKeepsPlaceholdersArrowsAndEllipses) {
  ASSERT_FALSE(embeddedCatalogs().empty());
  for (const EmbeddedCatalog& catalog : embeddedCatalogs()) {
    for (const auto& [english, translated] : entries(catalog)) {
      if (english.empty()) continue;  // the header
      SCOPED_TRACE(std::string(catalog.language) + ": " + english);
      EXPECT_FALSE(translated.empty());
      EXPECT_EQ(placeholders(translated), placeholders(english));
      for (const char* mark : {"\u2192", "\u2026", "\n"}) {
        const auto count = [&](const std::string& s) {
          std::size_t n = 0;
          for (auto at = s.find(mark); at != std::string::npos; at = s.find(mark, at + 1)) ++n;
          return n;
        };
        EXPECT_EQ(count(translated), count(english)) << "mark " << mark;
      }
      EXPECT_EQ(translate(english, catalog.language), translated);
    }
  }
}

// Whether `text` names another platform, its places or its checks. "Apple Intelligence" stays:
// it is the name of a tool the app knows, not of a platform.
bool namesAnotherPlatform(std::string_view text) {
  static const struct {
    std::string_view word;
    bool prefix;  // also as the start of a longer word
  } kForeign[] = {{"macOS", false},  {"Mac", false},      {"Macu", false},
                  {"Finder", false}, {"Homebrew", false}, {"homebrew", false},
                  {"notari", true},  {"Notari", true},    {"Apple", false}};
  const auto isLetter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  for (const auto& foreign : kForeign) {
    for (auto at = text.find(foreign.word); at != std::string_view::npos;
         at = text.find(foreign.word, at + 1)) {
      const auto end = at + foreign.word.size();
      if (at > 0 && isLetter(text[at - 1])) continue;
      if (!foreign.prefix && end < text.size() && isLetter(text[end])) continue;
      if (foreign.word == "Apple" && text.substr(end).starts_with(" Intelligence")) continue;
      return true;
    }
  }
  return false;
}

// Each language calls the program by one word where it does not use its name: Czech and
// Slovak say "most", never the English "bridge" (its name, file and command names aside).
TEST(LocalizationTest, EachLanguageCallsTheProgramByOneWord) {
  for (const EmbeddedCatalog& catalog : embeddedCatalogs()) {
    for (const auto& [english, translated] : entries(catalog)) {
      SCOPED_TRACE(std::string(catalog.language) + ": " + english);
      std::string rest = translated;
      for (const std::string_view name : {"Mevaro CLI Bridge", "bridge.json", "mevaro-bridge"}) {
        for (auto at = rest.find(name); at != std::string::npos; at = rest.find(name)) {
          rest.erase(at, name.size());
        }
      }
      std::transform(rest.begin(), rest.end(), rest.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      EXPECT_EQ(rest.find("bridge"), std::string::npos) << translated;
    }
  }
}

// Every text a user reads speaks of this system: no other platform's words, places or checks.
TEST(LocalizationTest, TextsSpeakOfLinux) {
  EXPECT_TRUE(namesAnotherPlatform("Installed on this Mac."));
  EXPECT_TRUE(namesAnotherPlatform("Not notarized by Apple."));
  EXPECT_FALSE(namesAnotherPlatform("Apple Intelligence is not available: {1}"));
  EXPECT_FALSE(namesAnotherPlatform("Machine-made summary"));
  for (const EmbeddedCatalog& catalog : embeddedCatalogs()) {
    for (const auto& [english, translated] : entries(catalog)) {
      SCOPED_TRACE(std::string(catalog.language) + ": " + english);
      EXPECT_FALSE(namesAnotherPlatform(english));
      EXPECT_FALSE(namesAnotherPlatform(translated)) << translated;
      // The on-device model exists on another platform only: no Linux build raises its texts.
      EXPECT_EQ(english.find("Apple"), std::string::npos) << "a text no Linux build raises";
    }
  }
}

}  // namespace
}  // namespace mevaro
