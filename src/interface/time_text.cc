/*
 * Formats time points with ICU, either as a short time or as a medium date plus a short time, in a
 * language code's style and optionally in a named zone. It also derives the system's formatting
 * locale from the environment.
 */
#include "interface/time_text.h"

#include <cstdlib>
#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace mevaro {

namespace {

std::string formatTime(std::unique_ptr<icu::DateFormat> format,
                       std::chrono::system_clock::time_point time, std::string_view timeZoneID) {
  // A formatter that ICU could not create yields an empty string.
  if (!format) return {};
  if (!timeZoneID.empty()) {
    // adoptTimeZone takes ownership of the zone that createTimeZone returns; with no ID, the
    // formatter keeps its default zone.
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(timeZoneID.data(), static_cast<int32_t>(timeZoneID.size())))));
  }
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  icu::UnicodeString formatted;
  format->format(static_cast<UDate>(millis), formatted);
  std::string result;
  formatted.toUTF8String(result);
  return result;
}

}  // namespace

std::string shortTime(std::chrono::system_clock::time_point time, std::string_view languageCode,
                      std::string_view timeZoneID) {
  const icu::Locale locale(std::string(languageCode).c_str());
  return formatTime(std::unique_ptr<icu::DateFormat>(
                        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale)),
                    time, timeZoneID);
}

std::string abbreviatedDateAndShortTime(std::chrono::system_clock::time_point time,
                                        std::string_view languageCode,
                                        std::string_view timeZoneID) {
  const icu::Locale locale(std::string(languageCode).c_str());
  return formatTime(std::unique_ptr<icu::DateFormat>(icu::DateFormat::createDateTimeInstance(
                        icu::DateFormat::kMedium, icu::DateFormat::kShort, locale)),
                    time, timeZoneID);
}

std::string systemFormattingLocale() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    std::string code(value);
    // Cutting at the first '.' or '@' turns "cs_CZ.UTF-8" into "cs_CZ"; without either character
    // the whole value stays.
    code = code.substr(0, code.find_first_of(".@"));
    // A value that is set but is C or POSIX stops the search, so LC_ALL=C gives en_US_POSIX even
    // when LANG names a language.
    if (code.empty() || code == "C" || code == "POSIX") break;
    return code;
  }
  return "en_US_POSIX";
}

}  // namespace mevaro
