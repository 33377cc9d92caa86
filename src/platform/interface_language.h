#pragma once

// The language the bridge speaks to the user in: the one the Mevaro app chose, else the
// system's preferred language, else English. Nothing is cached; every call reads the shared
// defaults domain and the environment afresh, so a change applies to the next text built.
// Every function may be called from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "platform/user_defaults.h"

namespace mevaro::InterfaceLanguage {

// The cross-process notice the Mevaro app sends when the user picks another language.
inline constexpr std::string_view changedNotification =
    "net.lumquist.mevaro.interfaceLanguageChanged";

// Tests isolate the environment (HOME, XDG_CONFIG_HOME, no LANG) instead of switching the
// language off, so this is always false here.
inline constexpr bool isTesting = false;

// The key of the Mevaro app's choice in UserDefaults::sharedGroup(), and the key of the
// bridge's own defaults that records it for the next launch.
inline constexpr std::string_view sharedCodeKey = "mevaroInterfaceLanguage";
inline constexpr std::string_view appleLanguagesKey = "AppleLanguages";

// The string under "mevaroInterfaceLanguage" in the shared domain; nothing when the domain
// is missing or unreadable or the key holds anything but a string. Not validated.
std::optional<std::string> sharedCode();

// The first language of LANGUAGE (a colon-separated list), else of LC_ALL, LC_MESSAGES or
// LANG, the first that is set, without ".codeset" and "@modifier" ("de_DE.UTF-8" gives
// "de_DE"). "C", "POSIX" and empty values name no language: nothing.
std::optional<std::string> systemPreferredLanguage();

// The language code every text is looked up in: sharedCode(), else
// systemPreferredLanguage(), else "en".
std::string locale();

// Records the Mevaro app's language as ["<code>"] under "AppleLanguages" in `own` (the
// bridge's standard domain). Without a shared code nothing is written and an earlier value
// stays. Called on the main thread at model creation and on each changedNotification.
void followMevaroLanguageAtNextLaunch(UserDefaults& own);

}  // namespace mevaro::InterfaceLanguage
