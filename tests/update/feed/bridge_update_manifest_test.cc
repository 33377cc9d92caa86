/*
 * Tests how the bridge update manifest is decoded, validated, encoded and judged. Each decoding
 * test starts from feed(), a JSON object that decodes cleanly, changes one thing, and checks
 * either the decoded value or the single BridgeUpdateError kind that decode returns. The tables
 * also pin which check wins when several fail: an unsupported schema or an untrusted URL is
 * reported before a bad digest. Later tests cover the URL trust rule, how system version text is
 * parsed, how availability and offer follow from the running build and system, and how the running
 * build number is read.
 */
#include "update/feed/bridge_update_manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/text.h"
#include "update/https/update_host.h"
#include "update/update_printers.h"

namespace mevaro {
namespace {

using nlohmann::json;
using Kind = BridgeUpdateError::Kind;

// Every fixture URL is built on this host, so it passes the trust rule unless a case changes it.
const std::string kHost(updateHost());
// Sixty-four hex characters, the length of a SHA-256 digest in hex; cases that change the length
// or add a non-hex character are refused.
const std::string kDigest(64, 'a');

// The baseline feed: schema 1 and every required member, each value within the accepted ranges.
json feed() {
  return {{"schemaVersion", 1},
          {"version", "1.3"},
          {"build", 58},
          {"minimumSystemVersion", "2.36"},
          {"url", "https://" + kHost + "/bridge/MevaroCLIBridge-58.squashfs"},
          {"sha256", kDigest},
          {"size", 1234}};
}

// Decodes the baseline and then writes build and minimum directly, so those two fields skip
// decode's checks; the availability table relies on this to use builds such as 120 and minimums
// such as "14.x".
BridgeUpdateManifest manifest(std::int64_t build, std::string minimum) {
  auto decoded = BridgeUpdateManifest::decode(feed().dump());
  EXPECT_TRUE(decoded.has_value());
  decoded->build = build;
  decoded->minimumSystemVersion = std::move(minimum);
  return *decoded;
}

TEST(BridgeUpdateManifestTest, DecodesAValidFeedAndIgnoresUnknownKeys) {
  json body = feed();
  // Neither member is in the baseline: releaseNotesURL is optional and gets decoded, while extra
  // is unknown and must be ignored.
  body["releaseNotesURL"] = "https://" + kHost + "/en/notes.html";
  body["extra"] = {1, 2};
  const auto decoded = BridgeUpdateManifest::decode(body.dump());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->version, "1.3");
  EXPECT_EQ(decoded->build, 58);
  EXPECT_EQ(decoded->size, 1234);
  EXPECT_EQ(decoded->url.text, "https://" + kHost + "/bridge/MevaroCLIBridge-58.squashfs");
  ASSERT_TRUE(decoded->releaseNotesURL.has_value());
  // The notes URL is kept in parsed form, so its path can be read apart from its host.
  EXPECT_EQ(decoded->releaseNotesURL->path, "/en/notes.html");
}

TEST(BridgeUpdateManifestTest, DecodingAndValidationFailures) {
  const std::string other = "https://example.org/x";
  const struct {
    const char* name;
    std::function<void(json&)> change;
    std::optional<Kind> expected;  // nothing: accepted
  } kCases[] = {
      {"not an object", [](json& j) { j = json::array({1}); }, Kind::malformedManifest},
      {"required key missing", [](json& j) { j.erase("sha256"); }, Kind::malformedManifest},
      {"required key null", [](json& j) { j["version"] = nullptr; }, Kind::malformedManifest},
      {"build as text", [](json& j) { j["build"] = "58"; }, Kind::malformedManifest},
      {"build as fraction", [](json& j) { j["build"] = 58.5; }, Kind::malformedManifest},
      {"size beyond 64 bits", [](json& j) { j["size"] = 18446744073709551615u; },
       Kind::malformedManifest},
      {"url not a URL", [](json& j) { j["url"] = "https://a b/"; }, Kind::malformedManifest},
      {"url not text", [](json& j) { j["url"] = 5; }, Kind::malformedManifest},
      {"notes URL not text", [](json& j) { j["releaseNotesURL"] = true; }, Kind::malformedManifest},
      {"notes URL null is none", [](json& j) { j["releaseNotesURL"] = nullptr; }, std::nullopt},
      {"schema 2", [](json& j) { j["schemaVersion"] = 2; }, Kind::unsupportedManifest},
      {"schema 2 wins over a bad digest",
       [](json& j) {
         // Both values are wrong here, and the expected kind shows that the schema is judged
         // before the digest.
         j["schemaVersion"] = 2;
         j["sha256"] = "x";
       },
       Kind::unsupportedManifest},
      {"relative url", [](json& j) { j["url"] = "/bridge/x.squashfs"; }, Kind::untrustedURL},
      {"url upper-case scheme and host",
       [](json& j) { j["url"] = "HTTPS://" + text::asciiUpper(kHost) + "/x"; }, std::nullopt},
      {"url over http", [](json& j) { j["url"] = "http://" + kHost + "/x"; }, Kind::untrustedURL},
      {"url on port 8443", [](json& j) { j["url"] = "https://" + kHost + ":8443/x"; },
       Kind::untrustedURL},
      {"url on port 443", [](json& j) { j["url"] = "https://" + kHost + ":443/x"; }, std::nullopt},
      {"url on a subdomain", [](json& j) { j["url"] = "https://cdn." + kHost + "/x"; },
       Kind::untrustedURL},
      {"url with user", [](json& j) { j["url"] = "https://u@" + kHost + "/x"; },
       Kind::untrustedURL},
      {"notes on another host", [&](json& j) { j["releaseNotesURL"] = other; }, Kind::untrustedURL},
      {"untrusted url wins over a bad digest",
       [&](json& j) {
         // Another host together with a bad digest yields untrustedURL, so the trust check runs
         // before the digest is looked at.
         j["url"] = other;
         j["sha256"] = "x";
       },
       Kind::untrustedURL},
      {"digest of 63", [](json& j) { j["sha256"] = std::string(63, 'a'); },
       Kind::malformedManifest},
      {"digest of 65", [](json& j) { j["sha256"] = std::string(65, 'a'); },
       Kind::malformedManifest},
      {"digest with g", [](json& j) { j["sha256"] = "g" + std::string(63, 'a'); },
       Kind::malformedManifest},
      {"digest upper case", [](json& j) { j["sha256"] = std::string(64, 'F'); }, std::nullopt},
      {"build 0", [](json& j) { j["build"] = 0; }, Kind::malformedManifest},
      {"empty version", [](json& j) { j["version"] = ""; }, Kind::malformedManifest},
      {"size 0", [](json& j) { j["size"] = 0; }, Kind::malformedManifest},
      {"size negative", [](json& j) { j["size"] = -1; }, Kind::malformedManifest},
      {"size 50 MiB", [](json& j) { j["size"] = 52428800; }, std::nullopt},
      {"size 50 MiB + 1", [](json& j) { j["size"] = 52428801; }, Kind::malformedManifest},
      {"minimum does not parse", [](json& j) { j["minimumSystemVersion"] = "14.x"; },
       Kind::malformedManifest},
  };
  // Each case edits a fresh copy of the baseline and goes through the whole path from text, as a
  // downloaded feed would.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    json body = feed();
    c.change(body);
    const auto decoded = BridgeUpdateManifest::decode(body.dump());
    if (c.expected) {
      ASSERT_FALSE(decoded.has_value());
      // The error must equal the plain error that simple builds for the expected kind.
      EXPECT_EQ(decoded.error(), BridgeUpdateError::simple(*c.expected));
    } else {
      EXPECT_TRUE(decoded.has_value());
    }
  }
}

TEST(BridgeUpdateManifestTest, BodySizeLimitComesBeforeParsing) {
  std::string body = feed().dump();
  // Trailing spaces are valid JSON, and they pad the body to exactly maximumFeedBytes, so the
  // first decode shows the limit is inclusive. The one extra space after it is refused as
  // malformed even though the text is still valid JSON, so the size is judged on the raw bytes.
  body.append(BridgeUpdateManifest::maximumFeedBytes - body.size(), ' ');
  EXPECT_TRUE(BridgeUpdateManifest::decode(body).has_value());
  body += ' ';
  EXPECT_EQ(BridgeUpdateManifest::decode(body).error(),
            BridgeUpdateError::simple(Kind::malformedManifest));
  // Unfinished text and empty text both come back as malformedManifest, not as any other kind.
  EXPECT_EQ(BridgeUpdateManifest::decode("{").error(),
            BridgeUpdateError::simple(Kind::malformedManifest));
  EXPECT_EQ(BridgeUpdateManifest::decode("").error(),
            BridgeUpdateError::simple(Kind::malformedManifest));
}

TEST(BridgeUpdateManifestTest, EncodesToTheSameRecordWithAndWithoutReleaseNotes) {
  BridgeUpdateManifest plain = manifest(58, "2.36");
  // An upper-case scheme and a percent escape check that encode writes the URL text exactly as it
  // was parsed, without normalizing it.
  plain.url = *WebURL::parse("HTTPS://" + kHost + "/a%20b");
  const std::string encoded = plain.encode();
  EXPECT_EQ(encoded.find("releaseNotesURL"), std::string::npos);
  EXPECT_NE(encoded.find("\"url\":\"HTTPS://" + kHost + "/a%20b\""), std::string::npos);
  // Decoding the encoded text must give back an equal manifest, including the absent notes URL.
  EXPECT_EQ(BridgeUpdateManifest::decodeJSON(encoded), plain);

  BridgeUpdateManifest withNotes = plain;
  withNotes.releaseNotesURL = WebURL::parse("https://" + kHost + "/n");
  EXPECT_EQ(BridgeUpdateManifest::decodeJSON(withNotes.encode()), withNotes);
  // The optional notes URL takes part in equality.
  EXPECT_NE(withNotes, plain);
}

TEST(BridgeUpdateManifestTest, FeedURLIsTrustedAndOnTheUpdateHost) {
  const WebURL feedURL = BridgeUpdateManifest::feedURL();
  EXPECT_EQ(feedURL.text, "https://" + kHost + "/bridge/latest.json");
  EXPECT_TRUE(BridgeUpdateManifest::isTrusted(feedURL));
}

// The table sets out the trust rule. Accepted: https in any letter case, exactly the update host,
// and either no port, port 443 or an empty port. Refused: a user part even when empty, a trailing
// dot, a subdomain or longer name, an IP literal, and a URL with no host.
TEST(BridgeUpdateManifestTest, TrustRule) {
  const struct {
    std::string url;
    bool trusted;
  } kCases[] = {
      {"https://" + kHost + "/x", true},
      {"https://" + kHost, true},
      {"hTTps://" + text::asciiUpper(kHost) + "/x", true},
      {"https://" + kHost + ":443/x", true},
      {"https://" + kHost + ":/x", true},
      {"http://" + kHost + "/x", false},
      {"https://" + kHost + ":444/x", false},
      {"https://" + kHost + ".evil.example/x", false},
      {"https://x" + kHost + "/x", false},
      {"https://www." + kHost + "/x", false},
      {"https://" + kHost + "./x", false},
      {"https://user@" + kHost + "/x", false},
      {"https://:pw@" + kHost + "/x", false},
      {"https://@" + kHost + "/x", false},
      {"https:///x", false},
      {"//" + kHost + "/x", false},
      {"/x", false},
      {"https://evil.example/" + kHost, false},
      {"https://evil.example#@" + kHost, false},
      {"https://[::1]/x", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    const auto url = WebURL::parse(c.url);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(BridgeUpdateManifest::isTrusted(*url), c.trusted);
  }
}

// Accepted form: one to three dot-separated decimal parts with an optional leading plus; missing
// parts become 0 and leading zeros are allowed, so "14.02" is 14.2.0. Refused: spaces, empty
// parts, a minus sign, a fourth part, non-ASCII digits and a number too large to hold.
TEST(BridgeUpdateManifestTest, SystemVersions) {
  const struct {
    const char* text;
    std::optional<SystemVersion> expected;
  } kCases[] = {
      {"14.2", SystemVersion{14, 2, 0}},
      {"15", SystemVersion{15, 0, 0}},
      {"14.2.1", SystemVersion{14, 2, 1}},
      {"+14", SystemVersion{14, 0, 0}},
      {"14.02", SystemVersion{14, 2, 0}},
      {"2.36", SystemVersion{2, 36, 0}},
      {"14.2.1.0", std::nullopt},
      {"14.x", std::nullopt},
      {"14..2", std::nullopt},
      {"14.", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {" 14", std::nullopt},
      {"14 ", std::nullopt},
      {"+-14", std::nullopt},
      {"\xd9\xa1\xd9\xa4", std::nullopt},  // Arabic-Indic digits
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BridgeUpdateManifest::systemVersion(c.text), c.expected);
  }
  // The running system is the C library's version, which every Linux system here has.
  EXPECT_GE(runningSystemVersion(), (SystemVersion{2, 28, 0}));
}

TEST(BridgeUpdateManifestTest, AvailabilityAndOffer) {
  using Availability = BridgeUpdateAvailability::Kind;
  const struct {
    const char* name;
    std::int64_t currentBuild;
    std::int64_t build;
    const char* minimum;
    SystemVersion system;
    Availability availability;
    std::optional<std::string> requiredSystemVersion;  // when there is an offer
  } kCases[] = {
      {"same build", 120, 120, "14.2", {15, 0, 0}, Availability::upToDate, std::nullopt},
      {"running is newer", 121, 120, "14.2", {15, 0, 0}, Availability::upToDate, std::nullopt},
      {"system too old", 120, 121, "14.2", {14, 1, 0}, Availability::requiresNewerSystem, "14.2"},
      {"system exactly the minimum",
       120,
       121,
       "14.2",
       {14, 2, 0},
       Availability::available,
       std::nullopt},
      {"patch decides",
       120,
       121,
       "14.2.1",
       {14, 2, 0},
       Availability::requiresNewerSystem,
       "14.2.1"},
      {"major decides over minor",
       120,
       121,
       "14.9",
       {15, 0, 0},
       Availability::available,
       std::nullopt},
      {"minimum written oddly is kept as written",
       120,
       121,
       "+14.02",
       {14, 1, 0},
       Availability::requiresNewerSystem,
       "+14.02"},
      {"minimum does not parse",
       120,
       121,
       "14.x",
       {99, 0, 0},
       Availability::requiresNewerSystem,
       "14.x"},
      {"unreadable running build counts as 0",
       buildNumber(std::nullopt),
       1,
       "1",
       {1, 0, 0},
       Availability::available,
       std::nullopt},
  };
  // The running build is compared with the feed's build first, and an equal or higher build gives
  // upToDate whatever the system. Otherwise the system is compared part by part with the minimum:
  // 14.2.0 against "14.2.1" falls short on the patch, while 15.0.0 passes "14.9" on the major. The
  // unparsable "14.x" is unmet even on system 99.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const BridgeUpdateManifest m = manifest(c.build, c.minimum);
    const auto availability = m.availability(c.currentBuild, c.system);
    // offer takes the same inputs as availability and must agree with it.
    const auto offer = m.offer(c.currentBuild, c.system);
    EXPECT_EQ(availability.kind, c.availability);
    // Up to date carries no manifest and yields no offer.
    if (c.availability == Availability::upToDate) {
      EXPECT_EQ(availability, BridgeUpdateAvailability::upToDate());
      EXPECT_FALSE(offer.has_value());
      continue;
    }
    EXPECT_EQ(availability.manifest, m);
    ASSERT_TRUE(offer.has_value());
    // Only requiresNewerSystem fills requiredSystemVersion, and it holds the minimum text as
    // written ("+14.02", not 14.2.0); an available update offers just the version.
    EXPECT_EQ(*offer, (BridgeUpdateOffer{m.version, c.requiredSystemVersion}));
  }
}

// buildNumber accepts a whole decimal number with an optional sign, negatives included. Anything
// else becomes 0: a missing or empty value, spaces, a fraction, trailing letters or a number too
// large for 64 bits.
TEST(BridgeUpdateManifestTest, RunningBuildNumberFromTheBundleVersion) {
  const struct {
    std::optional<std::string> bundleVersion;
    std::int64_t expected;
  } kCases[] = {
      {"57", 57}, {"+57", 57}, {"-3", -3}, {std::nullopt, 0},           {"", 0},
      {"57a", 0}, {" 57", 0},  {"5.7", 0}, {"99999999999999999999", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bundleVersion.value_or("(missing)"));
    EXPECT_EQ(buildNumber(c.bundleVersion), c.expected);
  }
}

}  // namespace
}  // namespace mevaro
