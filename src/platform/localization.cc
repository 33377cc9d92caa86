#include "platform/localization.h"

#include <cstddef>
#include <exception>
#include <locale>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/locale/generator.hpp>
#include <boost/locale/gnu_gettext.hpp>
#include <boost/locale/message.hpp>

#include "platform/embedded_catalogs.h"
#include "platform/interface_language.h"
#include "platform/text.h"

namespace mevaro {

namespace {

constexpr const char* kDomain = "mevaro-bridge";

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

// A locale whose message facet reads `catalog` from the binary. Boost.Locale asks the
// callback for "<path>/<language>/LC_MESSAGES/<domain>.mo"; only that one name is served.
std::optional<std::locale> makeCatalogLocale(const EmbeddedCatalog& catalog) {
  namespace gettext = boost::locale::gnu_gettext;
  const std::string name(catalog.language);
  const std::string served = "/" + name + "/LC_MESSAGES/" + kDomain + ".mo";
  try {
    boost::locale::generator generator;
    generator.categories(boost::locale::information_facet);
    const std::locale base = generator(name + ".UTF-8");

    gettext::messages_info info;
    info.language = name;
    info.encoding = "UTF-8";
    info.paths.emplace_back("");
    info.domains.emplace_back(kDomain);
    const std::span<const unsigned char> bytes = catalog.bytes;
    info.callback = [bytes, served](const std::string& file, const std::string&) {
      if (file != served) return std::vector<char>();
      return std::vector<char>(bytes.begin(), bytes.end());
    };
    return std::locale(base, gettext::create_messages_facet<char>(info));
  } catch (const std::exception&) {
    // A catalog Boost.Locale cannot read leaves that language in English.
    return std::nullopt;
  }
}

// Locales built so far, one per catalog: catalogs never change while the process runs. The
// cache holds at most one entry per embedded catalog, whatever codes the user sets.
class CatalogLocales {
 public:
  std::optional<std::locale> forCatalog(const EmbeddedCatalog& catalog) {
    const std::string key(catalog.language);
    {
      std::lock_guard guard(mutex_);
      const auto it = built_.find(key);
      if (it != built_.end()) return it->second;
    }
    // Built outside the lock; when two threads race, the first one stored wins.
    std::optional<std::locale> made = makeCatalogLocale(catalog);
    std::lock_guard guard(mutex_);
    return built_.try_emplace(key, std::move(made)).first->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::optional<std::locale>> built_;
};

CatalogLocales& catalogLocales() {
  static auto* locales = new CatalogLocales();  // outlives threads still translating at exit
  return *locales;
}

std::string lookUp(std::string_view english, std::string_view languageCode) {
  if (english.empty()) return {};
  const EmbeddedCatalog* catalog = catalogFor(languageCode);
  if (catalog == nullptr) return std::string(english);
  const std::optional<std::locale> locale = catalogLocales().forCatalog(*catalog);
  if (!locale) return std::string(english);
  return boost::locale::basic_message<char>(std::string(english)).str(*locale);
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
