/*
 * Checks that formatISO8601Date writes UTC as YYYY-MM-DDTHH:MM:SSZ rounded down to whole seconds,
 * and that parseISO8601Date accepts only that exact form. Parsing rejects impossible calendar
 * values, and times the system clock cannot hold give no value instead of overflowing.
 */
#include "platform/iso8601_date.h"

#include <gtest/gtest.h>

namespace mevaro {
namespace {

using namespace std::chrono;

// Rounding goes toward the past, not toward zero, so half a second before the epoch still shows
// the earlier second.
TEST(ISO8601DateTest, FormatsUtcWholeSecondsRoundingDown) {
  static const struct {
    const char* name;
    system_clock::time_point date;
    const char* text;
  } kCases[] = {
      {"the epoch", system_clock::time_point(), "1970-01-01T00:00:00Z"},
      {"fraction dropped",
       sys_days{year{2025} / 3 / 4} + hours{9} + minutes{15} + milliseconds{999},
       "2025-03-04T09:15:00Z"},
      {"before 1970 the second rounds down",
       sys_days{year{1969} / 12 / 31} + hours{23} + minutes{59} + seconds{59} + milliseconds{500},
       "1969-12-31T23:59:59Z"},
      {"leap day", sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{59},
       "2024-02-29T23:59:59Z"},
      {"earliest the clock holds", system_clock::time_point::min(), "1677-09-21T00:12:43Z"},
      {"latest the clock holds", system_clock::time_point::max(), "2262-04-11T23:47:16Z"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatISO8601Date(c.date), c.text);
    // The minimum time point is not a whole second. The second it rounds down to lies beyond what
    // the clock can hold, so it cannot be read back.
    if (c.date != system_clock::time_point::min()) {
      // Formatting drops the fraction, so the value read back equals the original floored to
      // seconds.
      EXPECT_EQ(parseISO8601Date(c.text), floor<seconds>(c.date)) << "reads back";
    }
  }
}

// Only the full Z form is valid. 2023 is not a leap year, hour 24 and second 60 are refused, and
// the last valid input is the largest second the clock can hold.
TEST(ISO8601DateTest, ParsesOnlyTheExactForm) {
  static const struct {
    const char* text;
    bool valid;
  } kCases[] = {
      {"2024-02-29T23:59:59Z", true},
      {"2023-02-29T00:00:00Z", false},
      {"2024-02-29T24:00:00Z", false},
      {"2024-02-29T23:60:00Z", false},
      {"2024-02-29T23:59:60Z", false},
      {"2024-13-01T00:00:00Z", false},
      {"2024-00-01T00:00:00Z", false},
      {"2024-02-29T23:59:59", false},
      {"2024-02-29 23:59:59Z", false},
      {"2024-02-29T23:59:59.5Z", false},
      {"2024-02-29T23:59:59+00:00", false},
      {"+2024-02-29T23:59:59Z", false},
      {"2024-2-29T23:59:59Z", false},
      {"", false},
      // Beyond what the clock can hold: no overflow, just nothing.
      {"9999-12-31T23:59:59Z", false},
      {"0000-01-01T00:00:00Z", false},
      {"2262-04-11T23:47:16Z", true},
      {"2262-04-11T23:47:17Z", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseISO8601Date(c.text).has_value(), c.valid);
  }
}

}  // namespace
}  // namespace mevaro
