/*
 * Tests the signed update feed. On the release side, signFeed seals a manifest with a sequence
 * number and an expiry and signs it; openSignedFeed checks that signature with the public key
 * before handing back the seal and the decoded manifest. Any tampering is reported as
 * feedNotSigned. The size limit and the JSON shape are judged before the signature, and the
 * manifest's own rules after it holds. judgeFeedFreshness then compares the seal with the highest
 * sequence seen so far and with the clock.
 */
#include "update/feed/signed_feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/base64.h"
#include "platform/iso8601_date.h"
#include "update/https/update_host.h"
#include "update/update_printers.h"
#include "update/update_release_fixture.h"
#include "update/verify/ed25519.h"

namespace mevaro {
namespace {

using Kind = BridgeUpdateError::Kind;
using std::chrono::hours;
using std::chrono::seconds;
using Time = std::chrono::system_clock::time_point;

// The feed is signed at kSigned and expires at the later kExpires; the freshness cases set the
// clock around these two times.
const Time kSigned = *parseISO8601Date("2026-12-01T12:00:00Z");
const Time kExpires = *parseISO8601Date("2026-12-31T12:00:00Z");

nlohmann::json manifestObject() {
  return {{"schemaVersion", 1},
          {"version", "1.3"},
          {"build", 58},
          {"minimumSystemVersion", "2.36"},
          {"url", "https://" + std::string(updateHost()) + "/bridge/MevaroCLIBridge-58.squashfs"},
          {"sha256", std::string(64, 'a')},
          {"size", 1234}};
}

// The defaults give the feed every test accepts: sequence 7, expiry kExpires and the baseline
// manifest, signed with the fixture's test key.
std::string signedBody(std::int64_t sequence = 7, Time expires = kExpires,
                       const nlohmann::json& manifest = manifestObject()) {
  return *signFeed(manifest.dump(), {sequence, expires}, testing::testSigningKey());
}

// Opens with the public half of that test key, so only bodies from signedBody, or from the same
// key, verify.
Result<SignedFeed, BridgeUpdateError> open(const std::string& body) {
  return openSignedFeed(body, testing::testPublicKey());
}

TEST(SignedFeedTest, OpensWhatTheReleaseSideSignedWithTheSealAndTheManifest) {
  const auto feed = open(signedBody());
  ASSERT_TRUE(feed.has_value()) << feed.error().errorDescription();
  EXPECT_EQ(feed->seal, (FeedSeal{7, kExpires}));
  EXPECT_EQ(feed->manifest.build, 58);
  EXPECT_EQ(feed->manifest.url.text,
            "https://" + std::string(updateHost()) + "/bridge/MevaroCLIBridge-58.squashfs");

  // The signature is over the parsed object: the file can be written again in another form.
  const auto compact = nlohmann::json::parse(signedBody()).dump();
  // Parsing and re-dumping drops the original layout, and the feed still opens.
  EXPECT_TRUE(open(compact).has_value());
}

// A bridge from before the feed was signed reads the manifest's members and ignores the rest:
// the signed feed is still a manifest to it.
TEST(SignedFeedTest, IsAManifestToABridgeThatPredatesSignatures) {
  // decode reads the signed body as a plain manifest, so the seal and signature members are not
  // errors to it.
  const auto manifest = BridgeUpdateManifest::decode(signedBody());
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->build, 58);
}

TEST(SignedFeedTest, RefusesAFeedWhoseSignatureDoesNotHold) {
  const auto other = ed25519::generatePrivateKeyPEM();
  const auto changed = [](const std::string& key, const nlohmann::json& value) {
    auto object = nlohmann::json::parse(signedBody());
    object[key] = value;
    return object.dump();
  };
  // Carries both seal members but no signature.
  auto unsigned_ = manifestObject();
  unsigned_["feedSequence"] = 7;
  unsigned_["feedExpires"] = "2026-12-31T12:00:00Z";
  // Every body here must be refused as feedNotSigned: a changed manifest or seal member, an added
  // member, a missing, malformed or wrong signature, or a seal member of the wrong type or value.
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"a feed of the format before signatures", manifestObject().dump(2)},
      {"sealed but not signed", unsigned_.dump()},
      {"signed with another key", *signFeed(manifestObject().dump(), {7, kExpires}, other)},
      {"another build", changed("build", 59)},
      {"another image", changed("sha256", std::string(64, 'b'))},
      {"a higher sequence", changed("feedSequence", 8)},
      {"a later expiry", changed("feedExpires", "2027-12-31T12:00:00Z")},
      {"a member added", changed("releaseNotesURL", "https://" + std::string(updateHost()))},
      {"signature not Base64", changed("feedSignature", "not base64!")},
      {"signature too short", changed("feedSignature", base64Encode(std::string(63, 'x')))},
      {"signature of zeros", changed("feedSignature", base64Encode(std::string(64, '\0')))},
      {"signature not text", changed("feedSignature", 12)},
      {"sequence as text", changed("feedSequence", "7")},
      {"sequence zero", changed("feedSequence", 0)},
      {"expiry not a date", changed("feedExpires", "next year")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto feed = open(c.body);
    ASSERT_FALSE(feed.has_value());
    EXPECT_EQ(feed.error(), BridgeUpdateError::simple(Kind::feedNotSigned));
  }
  // The unaltered body still opens, which shows that each refusal above came from its change and
  // not from the fixture.
  EXPECT_TRUE(open(signedBody()).has_value()) << "the untouched feed opens";
}

TEST(SignedFeedTest, ReadsNothingBeyondTheFeedLimitAndJudgesTheManifestOnceSigned) {
  // One byte over the limit, even of spaces, is malformedManifest rather than feedNotSigned, so
  // the size is checked before any signature work.
  EXPECT_EQ(open(std::string(BridgeUpdateManifest::maximumFeedBytes + 1, ' ')).error(),
            BridgeUpdateError::simple(Kind::malformedManifest));
  // Valid JSON that is not an object is also malformed before the signature is looked at.
  EXPECT_EQ(open("[1]").error(), BridgeUpdateError::simple(Kind::malformedManifest));
  auto manifest = manifestObject();
  manifest["url"] = "https://elsewhere.example/image.squashfs";
  // This body is correctly signed, but its image sits on another host, so the manifest's trust
  // rule still applies once the signature holds.
  EXPECT_EQ(open(signedBody(7, kExpires, manifest)).error(),
            BridgeUpdateError::simple(Kind::untrustedURL));
}

TEST(SignedFeedTest, JudgesSequenceBeforeExpiryWithTheClockSkewAllowed) {
  const struct {
    const char* name;
    std::int64_t sequence;
    std::int64_t highest;
    Time now;
    std::optional<Kind> refused;
  } cases[] = {
      {"first feed ever", 7, 0, kSigned, std::nullopt},
      {"the same feed again", 7, 7, kSigned, std::nullopt},
      {"a newer feed", 8, 7, kSigned, std::nullopt},
      {"an older feed (replay)", 6, 7, kSigned, Kind::feedRolledBack},
      {"an older feed that has also expired", 6, 7, kExpires + hours(48), Kind::feedRolledBack},
      {"at its expiry", 7, 7, kExpires, std::nullopt},
      {"a clock up to the allowance ahead", 7, 7, kExpires + kFeedClockSkew, std::nullopt},
      {"a second past the allowance (freeze)", 7, 7, kExpires + kFeedClockSkew + seconds(1),
       Kind::feedExpired},
      {"a year later", 7, 7, kExpires + hours(24 * 365), Kind::feedExpired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // highest is the largest sequence accepted so far, 0 before any. An equal sequence passes, and
    // a lower one is feedRolledBack even when it has also expired, so the sequence is judged
    // first. Expiry allows kFeedClockSkew: at kExpires plus the skew the feed still passes, and
    // one second later it is feedExpired.
    const auto judged = judgeFeedFreshness({c.sequence, kExpires}, c.highest, c.now);
    EXPECT_EQ(judged.has_value(), !c.refused);
    if (c.refused && !judged) {
      EXPECT_EQ(judged.error().kind, *c.refused);
    }
  }
}

TEST(SignedFeedTest, SaysTheFeedIsOutOfDateAndWhen) {
  const auto expired = judgeFeedFreshness({7, kExpires}, 0, kExpires + hours(24)).error();
  EXPECT_TRUE(expired.isFeedOutOfDate());
  // The description names the update host and gives the expiry in ISO 8601 form.
  EXPECT_EQ(expired.errorDescription(),
            "The update feed is out of date: the update information on " +
                std::string(updateHost()) +
                " expired on 2026-12-31T12:00:00Z. Newer versions may be held back from this "
                "computer; if its clock is wrong, set it right.");
  // A replayed feed is also reported as out of date and with the same opening words; a signature
  // failure is not.
  const auto replayed = judgeFeedFreshness({6, kExpires}, 7, kSigned).error();
  EXPECT_TRUE(replayed.isFeedOutOfDate());
  EXPECT_TRUE(replayed.errorDescription().starts_with("The update feed is out of date: "));
  EXPECT_FALSE(BridgeUpdateError::simple(Kind::feedNotSigned).isFeedOutOfDate());
}

}  // namespace
}  // namespace mevaro
