/*
 * Turns two kernel texts into the wall-clock start of a process: the tick count since boot in
 * field 22 of /proc/<pid>/stat and the boot time on the btime line of /proc/stat. processStartTime
 * reads both whole, hands them to the pure parsers, and scales the ticks by the clock-tick rate
 * from sysconf before adding the boot time.
 */
#include "platform/process_start_time.h"

#include <unistd.h>

#include <charconv>
#include <string>
#include <utility>

#include "platform/file_reader.h"
#include "platform/process_stat.h"

namespace mevaro {

namespace {

std::optional<std::string> readWhole(const std::string& path) {
  auto text = readFileAtMost(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

template <typename T>
std::optional<T> parseNumber(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12x", an empty text or a value out of range gives nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<unsigned long long> startTicksFromStat(std::string_view statText) {
  const auto ticks = statField(statText, 22);
  if (!ticks) return std::nullopt;
  return parseNumber<unsigned long long>(*ticks);
}

std::optional<long long> bootTimeFromProcStat(std::string_view procStatText) {
  constexpr std::string_view kKey = "btime ";
  std::size_t at = 0;
  while (at < procStatText.size()) {
    auto end = procStatText.find('\n', at);
    if (end == std::string_view::npos) end = procStatText.size();
    std::string_view line = procStatText.substr(at, end - at);
    // Only a line that starts with "btime " counts; further spaces after the key are skipped, and
    // a last line without a newline is still read.
    if (line.substr(0, kKey.size()) == kKey) {
      line.remove_prefix(kKey.size());
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      return parseNumber<long long>(line);
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> processStartTime(pid_t pid) {
  if (pid < 1) return std::nullopt;
  const auto stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
  const auto procStat = readWhole("/proc/stat");
  if (!stat || !procStat) return std::nullopt;
  const auto ticks = startTicksFromStat(*stat);
  const auto bootTime = bootTimeFromProcStat(*procStat);
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  if (!ticks || !bootTime || ticksPerSecond <= 0) return std::nullopt;

  const auto perSecond = static_cast<unsigned long long>(ticksPerSecond);
  const auto wholeSeconds = static_cast<long long>(*ticks / perSecond);
  // Integer division keeps the fraction exact: 12345 ticks at 100 Hz are 123 seconds and 45 *
  // 1,000,000 / 100 = 450,000 microseconds.
  const auto microseconds = static_cast<long long>((*ticks % perSecond) * 1'000'000ULL / perSecond);
  const long long seconds = *bootTime + wholeSeconds;
  if (seconds < 1) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds)));
}

}  // namespace mevaro
