#pragma once

// Points in time as the bridge writes them in its files: ISO 8601 in UTC with whole seconds
// and the letter Z, such as "2025-03-04T09:15:00Z".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace mevaro {

// The fraction of the second is dropped (rounded down, also before 1970).
std::string formatISO8601Date(std::chrono::system_clock::time_point date);

// Exactly the form above: four-digit year, valid calendar date, hours 00-23, minutes and
// seconds 00-59, "Z". Anything else, and dates the clock cannot represent, give nothing.
std::optional<std::chrono::system_clock::time_point> parseISO8601Date(std::string_view text);

}  // namespace mevaro
