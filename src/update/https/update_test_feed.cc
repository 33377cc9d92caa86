/*
 * Fills in the test feed's settings from the environment, but only in builds with
 * MEVARO_UPDATE_TEST_FEED; other builds return their arguments unchanged.
 */
#include "update/https/update_test_feed.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/decimal.h"

namespace mevaro {

BridgeUpdateSession withTestFeed(BridgeUpdateSession session) {
#if MEVARO_UPDATE_TEST_FEED
  if (const char* authorities = std::getenv("MEVARO_TEST_UPDATE_CA"); authorities && *authorities) {
    session.certificateAuthorities = authorities;
  }
  if (const char* routes = std::getenv("MEVARO_TEST_UPDATE_CONNECT_TO"); routes && *routes) {
    std::string_view rest(routes);
    // Routes are split at commas: "A,B" gives the two routes A and B, and a trailing comma adds
    // nothing.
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
  if (const char* text = std::getenv("MEVARO_TEST_UPDATE_START_LIMIT_MS"); text != nullptr) {
    const auto milliseconds = parseSignedDecimal(text);
    // An unparsable or out-of-range value is ignored, so 0 or 700000 leave `limit` as given.
    if (milliseconds && *milliseconds >= 1 && *milliseconds <= 600'000) {
      return std::chrono::milliseconds(*milliseconds);
    }
  }
#endif
  return limit;
}

}  // namespace mevaro
