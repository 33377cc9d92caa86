#include "platform/interface_language.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scoped_env.h"

namespace mevaro {
namespace {

using nlohmann::json;
using testing::ScopedEnv;

// Each test starts without a shared domain, without an own domain and without language
// variables (the test main clears them).
class InterfaceLanguageTest : public ::testing::Test {
 protected:
  void SetUp() override { removeDomains(); }
  void TearDown() override { removeDomains(); }
  static void removeDomains() {
    std::filesystem::remove(UserDefaults::sharedGroup().file());
    std::filesystem::remove(UserDefaults::standard().file());
  }
  static void share(const json& value) {
    ASSERT_TRUE(UserDefaults::sharedGroup().set("mevaroInterfaceLanguage", value));
  }
};

TEST_F(InterfaceLanguageTest, SystemPreferredLanguageFromEnvironment) {
  static const struct {
    const char* name;
    std::optional<std::string> language, lcAll, lcMessages, lang;
    std::optional<std::string> expected;
  } kCases[] = {
      {"nothing set", {}, {}, {}, {}, std::nullopt},
      {"LANG with codeset", {}, {}, {}, "de_DE.UTF-8", "de_DE"},
      {"modifier stripped", {}, {}, {}, "sr_RS@latin", "sr_RS"},
      {"codeset and modifier", {}, {}, {}, "ca_ES.UTF-8@valencia", "ca_ES"},
      {"LANGUAGE list, first entry", "sk:cs:en", {}, {}, "de_DE.UTF-8", "sk"},
      {"LANGUAGE leading colon", ":pl", {}, {}, {}, "pl"},
      {"empty LANGUAGE falls through", "", {}, {}, "fr_FR.UTF-8", "fr_FR"},
      {"LC_ALL before LC_MESSAGES", {}, "it_IT.UTF-8", "es_ES.UTF-8", "de_DE", "it_IT"},
      {"LC_MESSAGES before LANG", {}, {}, "es_ES.UTF-8", "de_DE", "es_ES"},
      {"C means none", {}, {}, {}, "C", std::nullopt},
      {"C.UTF-8 means none", {}, {}, {}, "C.UTF-8", std::nullopt},
      {"POSIX means none", {}, {}, {}, "POSIX", std::nullopt},
      {"LC_ALL=C hides LANG", {}, "C", {}, "de_DE.UTF-8", std::nullopt},
      {"empty LC_ALL is unset", {}, "", {}, "de_DE.UTF-8", "de_DE"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    env.set("LANGUAGE", c.language)
        .set("LC_ALL", c.lcAll)
        .set("LC_MESSAGES", c.lcMessages)
        .set("LANG", c.lang);
    EXPECT_EQ(InterfaceLanguage::systemPreferredLanguage(), c.expected);
  }
}

TEST_F(InterfaceLanguageTest, LocaleChoosesSharedCodeThenSystemThenEnglish) {
  EXPECT_EQ(InterfaceLanguage::locale(), "en");

  ScopedEnv env;
  env.set("LANG", "de_DE.UTF-8");
  EXPECT_EQ(InterfaceLanguage::sharedCode(), std::nullopt);
  EXPECT_EQ(InterfaceLanguage::locale(), "de_DE");

  share("cs");
  EXPECT_EQ(InterfaceLanguage::sharedCode(), "cs");
  EXPECT_EQ(InterfaceLanguage::locale(), "cs");

  // Read on every use: a change by the Mevaro app applies to the next call.
  share("sk");
  EXPECT_EQ(InterfaceLanguage::locale(), "sk");

  // Anything but a string under the key counts as no choice.
  for (const json& notAString : {json(7), json(true), json::array({"cs"}), json(nullptr)}) {
    SCOPED_TRACE(notAString.dump());
    share(notAString);
    EXPECT_EQ(InterfaceLanguage::sharedCode(), std::nullopt);
    EXPECT_EQ(InterfaceLanguage::locale(), "de_DE");
  }

  std::ofstream(UserDefaults::sharedGroup().file()) << "{not json";
  EXPECT_EQ(InterfaceLanguage::locale(), "de_DE");
}

TEST_F(InterfaceLanguageTest, AppleLanguagesFollowsOnlyASharedCode) {
  UserDefaults own = UserDefaults::standard();

  // No shared code: nothing is written, not even an empty domain file.
  InterfaceLanguage::followMevaroLanguageAtNextLaunch(own);
  EXPECT_FALSE(std::filesystem::exists(own.file()));

  share("cs");
  InterfaceLanguage::followMevaroLanguageAtNextLaunch(own);
  EXPECT_EQ(own.object("AppleLanguages"), json::array({"cs"}));

  // The shared code goes away (or turns into a number): the earlier value stays.
  share(5);
  InterfaceLanguage::followMevaroLanguageAtNextLaunch(own);
  EXPECT_EQ(own.stringArray("AppleLanguages"), std::vector<std::string>{"cs"});
}

}  // namespace
}  // namespace mevaro
