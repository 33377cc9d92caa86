#include "interface/time_text.h"

#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace mevaro {

std::string shortTime(std::chrono::system_clock::time_point time, std::string_view languageCode,
                      std::string_view timeZoneID) {
  const icu::Locale locale(std::string(languageCode).c_str());
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
  if (!format) return {};
  if (!timeZoneID.empty()) {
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

}  // namespace mevaro
