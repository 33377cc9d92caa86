#pragma once

// BridgeUpdateChecker fetches the update manifest from the feed URL and returns it validated,
// once the feed's own signature, sequence and expiry hold (signed_feed.h). Between fetches it
// keeps only the highest feed sequence seen, on disk; every fetch is a fresh request. It never
// retries: the next check is the next scheduled or asked-for one.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/result.h"
#include "update/bridge_update_error.h"
#include "update/feed/bridge_update_manifest.h"
#include "update/feed/feed_sequence_record.h"
#include "update/https/bridge_update_session.h"
#include "update/https/update_http_client.h"
#include "update/https/web_url.h"
#include "update/verify/update_signing_key.h"

namespace mevaro {

struct BridgeUpdateChecker {
  BridgeUpdateSession session;
  WebURL feedURL = BridgeUpdateManifest::feedURL();
  // The raw Ed25519 key the feed is signed with (the one updates are signed with); nothing
  // in a build without one.
  std::optional<std::string> signingKey = pinnedUpdatePublicKey();
  // Where the highest feed sequence seen is kept.
  FeedSequenceRecord sequences{};
  // The time a feed's expiry is judged at.
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };

  // A session with the subsystem's settings: 30 seconds without a byte and 300 seconds for a
  // whole request end it; nothing is kept between requests (see bridge_update_session.h).
  static BridgeUpdateSession makeSession() { return {}; }

  // GET feedURL with "Accept: application/json", then check(), then openSignedFeed() and
  // judgeFeedFreshness() against the kept sequence at now(). A feed whose signature holds
  // and whose sequence is above the kept one raises it, expired or not (a failure to write
  // it is ignored: the feed is judged all the same). Failures:
  //   installFailed     this build has no signing key (nothing is sent);
  //   untrustedURL      feedURL is not trusted (nothing is sent), or the URL finally
  //                     answered is not;
  //   network           the transport failed, timed out or was stopped, with its own text;
  //   httpStatus        any status but 200, also a redirect that was not followed;
  //   malformedManifest a body above BridgeUpdateManifest::maximumFeedBytes (its reading
  //                     stops there), or what decode() says about the body;
  //   feedNotSigned, feedRolledBack, feedExpired   see signed_feed.h.
  // Blocks the calling thread; any thread.
  [[nodiscard]] Result<BridgeUpdateManifest, BridgeUpdateError> fetchManifest(
      const std::stop_token& stop = {}) const;

  // The response rule shared with the download: untrustedURL when the URL finally answered
  // does not pass the trust rule, else httpStatus for every status but 200.
  [[nodiscard]] static Result<void, BridgeUpdateError> check(const UpdateHTTPResponse& response);
};

}  // namespace mevaro
