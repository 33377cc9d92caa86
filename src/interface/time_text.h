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

}  // namespace mevaro
