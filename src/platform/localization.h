#pragma once

// Localized texts. Every user-visible text is a gettext message whose msgid is its English
// wording, with {1}, {2}, ... in the places of inserted values. It is looked up at the moment
// it is needed, in the interface language (InterfaceLanguage::locale()), and falls back to
// the English wording when no translation exists. The interface language is read afresh for
// every text; only the compiled catalogs, which never change, are loaded once.
//
// Mark texts for extraction with the macro below so xgettext finds them:
//   localized(MEVARO_TEXT("{1} analysis timed out."), {tool.displayName()})

#include <initializer_list>
#include <string>
#include <string_view>

#define MEVARO_TEXT(english) (english)

namespace mevaro {

// Looks `english` up for the language code `languageCode` (for example "cs", "sk_SK",
// "cs-CZ"), then substitutes {1}, {2}, ... with `arguments` in order. Inserted values are
// inserted as they are (never interpreted as a format). Unknown languages give English.
// Thread-safe.
std::string translate(std::string_view english, std::string_view languageCode,
                      std::initializer_list<std::string_view> arguments = {});

// translate() for the current interface language.
std::string localized(std::string_view english,
                      std::initializer_list<std::string_view> arguments = {});

}  // namespace mevaro
