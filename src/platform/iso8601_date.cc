/*
 * Converts between system-clock time points and the fixed twenty-character UTC form, with
 * std::chrono calendar types doing the date arithmetic. Formatting floors to whole seconds and
 * days, then writes each field's digits into a template string. Parsing checks the shape character
 * by character before reading any number. It then validates the calendar date and the time ranges,
 * and rejects points outside the clock's range.
 */
#include "platform/iso8601_date.h"

namespace mevaro {

std::string formatISO8601Date(std::chrono::system_clock::time_point date) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(date);
  const auto day = floor<days>(seconds);
  const year_month_day ymd{day};
  // Seconds since midnight, 0 to 86 399; flooring to days keeps it non-negative before 1970.
  const long long inDay = (seconds - day).count();
  std::string text = "0000-00-00T00:00:00Z";
  auto put = [&text](std::size_t at, long long value, std::size_t width) {
    // Fills digits from the right: 9 at width 2 gives "09".
    for (std::size_t i = width; i > 0; --i, value /= 10) {
      text[at + i - 1] = static_cast<char>('0' + value % 10);
    }
  };
  // The system clock spans the years 1677 to 2262, so four digits always suffice.
  put(0, static_cast<int>(ymd.year()), 4);
  put(5, static_cast<unsigned>(ymd.month()), 2);
  put(8, static_cast<unsigned>(ymd.day()), 2);
  put(11, inDay / 3600, 2);
  put(14, inDay / 60 % 60, 2);
  put(17, inDay % 60, 2);
  return text;
}

std::optional<std::chrono::system_clock::time_point> parseISO8601Date(std::string_view text) {
  using namespace std::chrono;
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const year_month_day ymd{year{number(0, 4)}, month{static_cast<unsigned>(number(5, 2))},
                           day{static_cast<unsigned>(number(8, 2))}};
  const int h = number(11, 2), m = number(14, 2), s = number(17, 2);
  // Second 60 and hour 24 are refused; ymd.ok() rejects dates such as 2023-02-29.
  if (!ymd.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;
  // Counted in seconds first: in the clock's own unit a far year would overflow.
  const sys_seconds point = sys_days{ymd} + hours{h} + minutes{m} + std::chrono::seconds{s};
  if (point < ceil<std::chrono::seconds>(system_clock::time_point::min()) ||
      point > floor<std::chrono::seconds>(system_clock::time_point::max())) {
    return std::nullopt;
  }
  return time_point_cast<system_clock::duration>(point);
}

}  // namespace mevaro
