#pragma once

// The update feed's own signature: what keeps a network path or a host that the developer
// does not control from serving an old feed forever (freeze) or an older one again (replay).
// Pure logic over bytes, values and a given time; the checker fetches the body and keeps the
// highest sequence seen (feed_sequence_record.h).
//
// A signed feed is the manifest's JSON object with three members added, which a bridge that
// predates them ignores:
//   "feedSequence"   integer from 1; every feed the developer signs has a higher one
//   "feedExpires"    when the feed stops being current, "2026-12-24T10:00:00Z" (UTC)
//   "feedSignature"  Base64 of the Ed25519 signature, with the key updates are signed with,
//                    of kFeedSignaturePrefix followed by the object without "feedSignature"
//                    written as compact JSON with sorted keys (nlohmann's dump()).
// Signing the parsed object rather than the bytes lets the published file be indented or
// re-encoded without breaking the signature; the prefix keeps a feed signature from ever
// being taken for the signature of a bundle's file list, made with the same key.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "update/bridge_update_error.h"
#include "update/feed/bridge_update_manifest.h"

namespace mevaro {

inline constexpr std::string_view kFeedSequenceKey = "feedSequence";
inline constexpr std::string_view kFeedExpiresKey = "feedExpires";
inline constexpr std::string_view kFeedSignatureKey = "feedSignature";
inline constexpr std::string_view kFeedSignaturePrefix = "net.lumquist.mevaro.bridge feed 1\n";

// What the signature vouches for beyond the manifest.
struct FeedSeal {
  std::int64_t sequence = 0;
  std::chrono::system_clock::time_point expires;
  friend bool operator==(const FeedSeal&, const FeedSeal&) = default;
};

struct SignedFeed {
  BridgeUpdateManifest manifest;
  FeedSeal seal;
};

// A feed counts as expired only once `now` is past its expiry by more than this, so a clock
// that runs a little ahead does not turn a current feed away.
inline constexpr std::chrono::seconds kFeedClockSkew{3'600};

// Opens a feed body with the raw Ed25519 public key, in this order, the first failure
// deciding:
//   malformedManifest   the body is above BridgeUpdateManifest::maximumFeedBytes or is not a
//                       JSON object;
//   feedNotSigned       "feedSignature" is missing (a feed of the format before signatures)
//                       or not Base64 of 64 bytes, "feedSequence" is missing or below 1,
//                       "feedExpires" is missing or not a date of the form above, or the
//                       signature does not verify with `publicKey`; nothing else of the
//                       body is used before the signature holds;
//   network             OpenSSL's library cannot be loaded (the loader's text);
//   then what BridgeUpdateManifest::decode() says about the body.
[[nodiscard]] Result<SignedFeed, BridgeUpdateError> openSignedFeed(std::string_view body,
                                                                   std::string_view publicKey);

// Whether a feed whose signature held may be used: feedRolledBack when its sequence is below
// `highestSequence` (the highest seen before; the same sequence again is the same feed and
// passes), then feedExpired when `now` is later than its expiry plus `clockSkew`. The caller
// keeps the sequence of a feed that is newer but expired: it is the developer's, and an older
// one must not be taken after it either.
[[nodiscard]] Result<void, BridgeUpdateError> judgeFeedFreshness(
    const FeedSeal& seal, std::int64_t highestSequence, std::chrono::system_clock::time_point now,
    std::chrono::seconds clockSkew = kFeedClockSkew);

// The release side: the feed body for a manifest's JSON object (the manifest's members
// only), sealed and signed with the PEM private key, indented by two spaces. Nothing when
// `manifestJSON` is not a JSON object or the PEM holds no Ed25519 private key.
std::optional<std::string> signFeed(std::string_view manifestJSON, const FeedSeal& seal,
                                    std::string_view privateKeyPEM);

}  // namespace mevaro
