#include "platform/interface_language.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

namespace mevaro::InterfaceLanguage {

namespace {

// "de_DE.UTF-8@euro" -> "de_DE"; the locales that mean "no language" -> nothing.
std::optional<std::string> languageOfLocaleName(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  return std::string(name);
}

std::optional<std::string> fromVariable(const char* variable, bool list) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  if (list) {
    // Skip empty entries, as gettext does: ":de" means "de".
    while (!text.empty() && text.front() == ':') text.remove_prefix(1);
    text = text.substr(0, text.find(':'));
  }
  return languageOfLocaleName(text);
}

}  // namespace

std::optional<std::string> sharedCode() {
  if (isTesting) return std::nullopt;
  return UserDefaults::sharedGroup().string(sharedCodeKey);
}

std::optional<std::string> systemPreferredLanguage() {
  if (auto language = fromVariable("LANGUAGE", true)) return language;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    // The first variable that is set decides, as for the C library's message locale.
    return fromVariable(variable, false);
  }
  return std::nullopt;
}

std::string locale() {
  if (isTesting) return "en";
  if (auto code = sharedCode()) return *code;
  return systemPreferredLanguage().value_or("en");
}

void followMevaroLanguageAtNextLaunch(UserDefaults& own) {
  if (isTesting) return;
  const auto code = sharedCode();
  if (!code) return;
  (void)own.set(appleLanguagesKey, nlohmann::json::array({*code}));
}

}  // namespace mevaro::InterfaceLanguage
