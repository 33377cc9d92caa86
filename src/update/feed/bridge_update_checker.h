#pragma once

// BridgeUpdateChecker fetches the update manifest from the feed URL and returns it validated.
// It keeps no state between fetches; every fetch is a fresh request. It never retries:
// the next check is the next scheduled or asked-for one.

#include <stop_token>

#include "platform/result.h"
#include "update/bridge_update_error.h"
#include "update/feed/bridge_update_manifest.h"
#include "update/https/bridge_update_session.h"
#include "update/https/update_http_client.h"
#include "update/https/web_url.h"

namespace mevaro {

struct BridgeUpdateChecker {
  BridgeUpdateSession session;
  WebURL feedURL = BridgeUpdateManifest::feedURL();

  // A session with the subsystem's settings: 30 seconds without a byte and 300 seconds for a
  // whole request end it; nothing is kept between requests (see bridge_update_session.h).
  static BridgeUpdateSession makeSession() { return {}; }

  // GET feedURL with "Accept: application/json", then check(), then
  // BridgeUpdateManifest::decode(). Failures:
  //   untrustedURL      feedURL is not trusted (nothing is sent), or the URL finally
  //                     answered is not;
  //   network           the transport failed, timed out or was stopped, with its own text;
  //   httpStatus        any status but 200, also a redirect that was not followed;
  //   malformedManifest a body above BridgeUpdateManifest::maximumFeedBytes (its reading
  //                     stops there), or what decode() says about the body.
  // Blocks the calling thread; any thread.
  [[nodiscard]] Result<BridgeUpdateManifest, BridgeUpdateError> fetchManifest(
      const std::stop_token& stop = {}) const;

  // The response rule shared with the download: untrustedURL when the URL finally answered
  // does not pass the trust rule, else httpStatus for every status but 200.
  [[nodiscard]] static Result<void, BridgeUpdateError> check(const UpdateHTTPResponse& response);
};

}  // namespace mevaro
