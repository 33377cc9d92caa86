#include "platform/localization.h"

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/embedded_catalogs.h"
#include "platform/interface_language.h"
#include "platform/message_catalog.h"
#include "platform/text.h"

namespace mevaro {

namespace {

// Replaces {1}, {2}, ... in the translated text. The values are copied as they are and the
// scan continues after them, so braces inside a value are never read as placeholders.
std::string substitute(std::string_view format, std::initializer_list<std::string_view> args) {
  std::vector<std::string_view> values(args);
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '{') {
      const std::size_t close = format.find('}', i);
      if (close != std::string_view::npos && close > i + 1 && close - i <= 4) {
        std::size_t index = 0;
        bool digits = true;
        for (std::size_t j = i + 1; j < close; ++j) {
          if (format[j] < '0' || format[j] > '9') {
            digits = false;
          } else {
            index = index * 10 + static_cast<std::size_t>(format[j] - '0');
          }
        }
        if (digits && index >= 1 && index <= values.size()) {
          out.append(values[index - 1]);
          i = close;
          continue;
        }
      }
    }
    out.push_back(format[i]);
  }
  return out;
}

// The embedded catalog for a language code such as "cs", "cs_CZ", "cs-CZ" or
// "sk_SK.UTF-8@euro": first one named language_COUNTRY, then one named language.
const EmbeddedCatalog* catalogFor(std::string_view code) {
  code = code.substr(0, code.find_first_of(".@"));
  const std::size_t separator = code.find_first_of("_-");
  const std::string language = text::asciiLower(code.substr(0, separator));
  if (language.empty()) return nullptr;
  std::vector<std::string> candidates;
  if (separator != std::string_view::npos) {
    std::string_view country = code.substr(separator + 1);
    country = country.substr(0, country.find_first_of("_-"));
    if (!country.empty()) candidates.push_back(language + "_" + text::asciiUpper(country));
  }
  candidates.push_back(language);
  for (const std::string& candidate : candidates) {
    for (const EmbeddedCatalog& catalog : embeddedCatalogs()) {
      if (catalog.language == candidate) return &catalog;
    }
  }
  return nullptr;
}

// The embedded catalogs, read on the first lookup in a language other than English; they
// never change while the process runs. A catalog that cannot be read leaves its language in
// English.
const std::vector<std::optional<MessageCatalog>>& readCatalogs() {
  static const auto* catalogs = [] {
    auto* read = new std::vector<std::optional<MessageCatalog>>();  // outlives threads at exit
    for (const EmbeddedCatalog& catalog : embeddedCatalogs()) {
      read->push_back(MessageCatalog::read(catalog.bytes));
    }
    return read;
  }();
  return *catalogs;
}

std::string lookUp(std::string_view english, std::string_view languageCode) {
  if (english.empty()) return {};
  const EmbeddedCatalog* catalog = catalogFor(languageCode);
  if (catalog == nullptr) return std::string(english);
  const auto& read = readCatalogs()[static_cast<std::size_t>(catalog - embeddedCatalogs().data())];
  const auto translation = read ? read->find(english) : std::nullopt;
  return std::string(translation.value_or(english));
}

}  // namespace

std::string translate(std::string_view english, std::string_view languageCode,
                      std::initializer_list<std::string_view> arguments) {
  return substitute(lookUp(english, languageCode), arguments);
}

std::string localized(std::string_view english, std::initializer_list<std::string_view> arguments) {
  return translate(english, InterfaceLanguage::locale(), arguments);
}

}  // namespace mevaro
