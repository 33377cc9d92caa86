#pragma once

// The version of the system a release needs and the version of the system running now.
//
// On Linux the system version is the version of the GNU C library the bridge runs on
// (gnu_get_libc_version(), for example "2.36" on Debian 12, which reads as 2.36.0). That is
// what decides whether a release's executable can run here: a program built against one C
// library needs that library or a later one, on any distribution. A distribution's own
// version (VERSION_ID of os-release) would not do: "12" and "22.04" are not on one scale.
// A release built on Debian 12 therefore names "2.36" as its minimum system version.

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mevaro {

struct SystemVersion {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;

  // Major first, then minor, then patch.
  // NOLINTNEXTLINE(modernize-use-nullptr): clang-tidy 14 misreads defaulted comparisons.
  friend auto operator<=>(const SystemVersion&, const SystemVersion&) = default;
};

// Dotted decimal with one to three pieces, each a base-10 integer that is not negative
// ("+14" and "14.02" read; "14..2", "14.x", " 14", "-1", "" and "1.2.3.4" do not). Missing
// pieces count as 0.
std::optional<SystemVersion> parseSystemVersion(std::string_view text);

// The running C library's version; 0.0.0 when it cannot be read, so that every release that
// names a minimum counts as needing a newer system.
SystemVersion runningSystemVersion();

}  // namespace mevaro
