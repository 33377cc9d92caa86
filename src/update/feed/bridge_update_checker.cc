#include "update/feed/bridge_update_checker.h"

#include <string>
#include <utility>
#include <variant>

#include "platform/localization.h"
#include "update/feed/signed_feed.h"

namespace mevaro {

namespace {

// Keeps the feed body, refusing it as soon as it is announced or grows beyond what decode()
// would read.
class FeedBody : public UpdateHTTPReceiver {
 public:
  std::optional<BridgeUpdateFailure> response(const UpdateHTTPResponse& response) override {
    if (auto checked = BridgeUpdateChecker::check(response); !checked) return checked.error();
    if (response.expectedLength >
        static_cast<std::int64_t>(BridgeUpdateManifest::maximumFeedBytes)) {
      return BridgeUpdateError::simple(BridgeUpdateError::Kind::malformedManifest);
    }
    return std::nullopt;
  }

  std::optional<BridgeUpdateFailure> bytes(std::span<const char> piece) override {
    if (piece.size() > BridgeUpdateManifest::maximumFeedBytes - body_.size()) {
      return BridgeUpdateError::simple(BridgeUpdateError::Kind::malformedManifest);
    }
    body_.append(piece.data(), piece.size());
    return std::nullopt;
  }

  const std::string& body() const { return body_; }

 private:
  std::string body_;
};

}  // namespace

Result<BridgeUpdateManifest, BridgeUpdateError> BridgeUpdateChecker::fetchManifest(
    const std::stop_token& stop) const {
  if (!signingKey) {
    return makeUnexpected(BridgeUpdateError::installFailed(
        localized(MEVARO_TEXT("This build has no key to check the signature of updates."))));
  }
  if (!BridgeUpdateManifest::isTrusted(feedURL)) {
    return makeUnexpected(BridgeUpdateError::simple(BridgeUpdateError::Kind::untrustedURL));
  }
  FeedBody body;
  auto sent = sendUpdateRequest(session, {feedURL, "application/json"}, body, stop);
  if (!sent) {
    // The feed's receiver keeps nothing on disk, so only the subsystem's own errors arise.
    if (auto* error = std::get_if<BridgeUpdateError>(&sent.error())) {
      return makeUnexpected(std::move(*error));
    }
    return makeUnexpected(BridgeUpdateError::network(failureDescription(sent.error())));
  }
  auto feed = openSignedFeed(body.body(), *signingKey);
  if (!feed) return makeUnexpected(std::move(feed.error()));
  const std::int64_t highest = sequences.highest();
  auto fresh = judgeFeedFreshness(feed->seal, highest, now());
  // The rollback rule has been applied: a newer feed is the developer's even when expired, and
  // nothing older may be taken after it.
  if (feed->seal.sequence > highest) (void)sequences.raise(feed->seal.sequence);
  if (!fresh) return makeUnexpected(std::move(fresh.error()));
  return std::move(feed->manifest);
}

Result<void, BridgeUpdateError> BridgeUpdateChecker::check(const UpdateHTTPResponse& response) {
  if (!BridgeUpdateManifest::isTrusted(response.url)) {
    return makeUnexpected(BridgeUpdateError::simple(BridgeUpdateError::Kind::untrustedURL));
  }
  if (response.status != 200) return makeUnexpected(BridgeUpdateError::httpStatus(response.status));
  return {};
}

}  // namespace mevaro
