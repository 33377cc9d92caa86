/*
 * Checks and produces the feed signature. openSignedFeed() checks the seal members, removes the
 * signature, and verifies it over signedMessage(); only after that does it decode the manifest
 * from the original body. signFeed() builds the same message on the release side, so both ends
 * depend on one serialization. judgeFeedFreshness() stands apart, so the caller can record a newer
 * sequence even when the feed then fails for expiry.
 */
#include "update/feed/signed_feed.h"

#include <nlohmann/json.hpp>

#include "platform/base64.h"
#include "platform/iso8601_date.h"
#include "update/verify/ed25519.h"

namespace mevaro {

namespace {

using nlohmann::json;
using Kind = BridgeUpdateError::Kind;

// The signed text of an object that no longer holds the signature. Parsing accepts only
// valid UTF-8, so writing it back never meets text it would have to replace.
std::string signedMessage(const json& object) {
  // Opening and signing both build the message here, so any change to the prefix or to these dump
  // settings invalidates every published signature.
  return std::string(kFeedSignaturePrefix) +
         object.dump(-1, ' ', false, json::error_handler_t::replace);
}

BridgeUpdateError notSigned() { return BridgeUpdateError::simple(Kind::feedNotSigned); }

}  // namespace

Result<SignedFeed, BridgeUpdateError> openSignedFeed(std::string_view body,
                                                     std::string_view publicKey) {
  if (body.size() > BridgeUpdateManifest::maximumFeedBytes) {
    return makeUnexpected(BridgeUpdateError::simple(Kind::malformedManifest));
  }
  json object = json::parse(body, nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    return makeUnexpected(BridgeUpdateError::simple(Kind::malformedManifest));
  }
  const auto signatureMember = object.find(kFeedSignatureKey);
  if (signatureMember == object.end() || !signatureMember->is_string()) {
    return makeUnexpected(notSigned());
  }
  const auto signature = base64Decode(signatureMember->get<std::string>());
  if (!signature || signature->size() != ed25519::kSignatureBytes) {
    return makeUnexpected(notSigned());
  }
  // The signature is erased before the message is built, since it cannot cover itself; the seal
  // members stay in the object and so are signed.
  object.erase(signatureMember);

  const auto sequence = object.find(kFeedSequenceKey);
  const auto expires = object.find(kFeedExpiresKey);
  if (sequence == object.end() || !sequence->is_number_integer() || expires == object.end() ||
      !expires->is_string()) {
    return makeUnexpected(notSigned());
  }
  FeedSeal seal;
  // An unsigned value that does not fit a signed one is no sequence of ours.
  if (sequence->is_number_unsigned() &&
      sequence->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return makeUnexpected(notSigned());
  }
  seal.sequence = sequence->get<std::int64_t>();
  const auto expiry = parseISO8601Date(expires->get<std::string>());
  // Sequence 0 and negative values are refused, so an accepted sequence is always above the 0 that
  // an empty record reads as.
  if (seal.sequence < 1 || !expiry) return makeUnexpected(notSigned());
  seal.expires = *expiry;

  const auto verified = ed25519::verify(publicKey, signedMessage(object), *signature);
  // A verifier that could not run is reported as network with its text, kept apart from a
  // signature that merely fails, which is feedNotSigned.
  if (!verified) return makeUnexpected(BridgeUpdateError::network(verified.error()));
  if (!*verified) return makeUnexpected(notSigned());

  // The manifest is read from the body whose signature held; the added members are among the
  // keys a manifest ignores.
  auto manifest = BridgeUpdateManifest::decode(body);
  if (!manifest) return makeUnexpected(manifest.error());
  return SignedFeed{std::move(*manifest), seal};
}

Result<void, BridgeUpdateError> judgeFeedFreshness(const FeedSeal& seal,
                                                   std::int64_t highestSequence,
                                                   std::chrono::system_clock::time_point now,
                                                   std::chrono::seconds clockSkew) {
  if (seal.sequence < highestSequence) {
    return makeUnexpected(BridgeUpdateError::simple(Kind::feedRolledBack));
  }
  // With the default skew of 3,600 seconds, a feed expiring at 10:00:00Z is still current at
  // 11:00:00Z and expired one second later.
  if (now > seal.expires + clockSkew) {
    return makeUnexpected(BridgeUpdateError::feedExpired(formatISO8601Date(seal.expires)));
  }
  return {};
}

std::optional<std::string> signFeed(std::string_view manifestJSON, const FeedSeal& seal,
                                    std::string_view privateKeyPEM) {
  json object = json::parse(manifestJSON, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  // Any signature already in the input is dropped, so re-signing a published body does not sign
  // its old signature.
  object.erase(kFeedSignatureKey);
  object[kFeedSequenceKey] = seal.sequence;
  object[kFeedExpiresKey] = formatISO8601Date(seal.expires);
  const auto signature = ed25519::sign(privateKeyPEM, signedMessage(object));
  if (!signature) return std::nullopt;
  object[kFeedSignatureKey] = base64Encode(*signature);
  // Indented for publishing; openSignedFeed() parses the body again before verifying, so the
  // indentation does not affect the signature.
  return object.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace mevaro
