#pragma once

// Points in time as the interface shows them, in the system's time zone.

#include <chrono>
#include <string>
#include <string_view>

namespace mevaro {

// The time of day only, in the short style of `languageCode` ("14:05" in Czech, "2:05 PM" in
// English), in the system's time zone, or in the zone `timeZoneID` names ("UTC",
// "Europe/Prague") when one is given.
std::string shortTime(std::chrono::system_clock::time_point time, std::string_view languageCode,
                      std::string_view timeZoneID = {});

// The date in the abbreviated style and the time in the short style of `languageCode`
// ("Mar 4, 2025, 10:15 AM" in English), in the system's time zone or in `timeZoneID`'s.
std::string abbreviatedDateAndShortTime(std::chrono::system_clock::time_point time,
                                        std::string_view languageCode,
                                        std::string_view timeZoneID = {});

// The locale the system formats dates and times in: the first of LC_ALL, LC_TIME and LANG
// that is set, without ".codeset" and "@modifier"; "en_US_POSIX" for "C", "POSIX" or none.
std::string systemFormattingLocale();

}  // namespace mevaro
