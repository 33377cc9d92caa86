/*
 * Lets a build with MEVARO_UPDATE_TEST_FEED set take certificate authorities, connection routes
 * and a start limit from the environment. In any other build both functions hand back their
 * argument unchanged, and a variable that is unset or empty changes nothing.
 */
#include "update/update_test_feed.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

namespace mevaro {

BridgeUpdateSession withTestFeed(BridgeUpdateSession session) {
#if MEVARO_UPDATE_TEST_FEED
  if (const char* authorities = std::getenv("MEVARO_TEST_UPDATE_CA"); authorities && *authorities) {
    session.certificateAuthorities = authorities;
  }
  if (const char* routes = std::getenv("MEVARO_TEST_UPDATE_CONNECT_TO"); routes && *routes) {
    std::string_view rest(routes);
    // Splits on commas: "a,b" gives "a" and "b"; a trailing comma adds no entry, but ",a" or
    // "a,,b" keep an empty one.
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      session.connectTo.emplace_back(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
#endif
  return session;
}

std::chrono::milliseconds withTestStartLimit(std::chrono::milliseconds limit) {
#if MEVARO_UPDATE_TEST_FEED
  if (const char* text = std::getenv("MEVARO_TEST_UPDATE_START_LIMIT_MS"); text && *text) {
    const std::string_view digits(text);
    long long milliseconds = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), milliseconds);
    // The whole text must be digits of a value from 1 to 600000 milliseconds; "-5", "12x" or "0"
    // leave the limit as given.
    if (error == std::errc() && end == digits.data() + digits.size() && milliseconds >= 1 &&
        milliseconds <= 600'000) {
      return std::chrono::milliseconds(milliseconds);
    }
  }
#endif
  return limit;
}

}  // namespace mevaro
