/*
 * Tests BridgeUpdateChecker::fetchManifest against the local HTTPS host. checker() builds a
 * checker whose clock reads one day before the feeds expire and whose sequence record lives in the
 * test's temporary directory. Each test installs answers on the server: signed or unsigned feeds,
 * redirects, failing statuses and stalled bodies. Because the highest sequence is read from disk,
 * every newly built checker sees what earlier ones recorded, and that is how rollback and expiry
 * are tested. The remaining tests cover the request's form, which redirects are trusted, body
 * limits, an untrusted feed URL, transport errors, time limits and a stop request.
 */
#include "update/feed/bridge_update_checker.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>

#include "platform/iso8601_date.h"
#include "platform/text.h"
#include "support/temp_dir.h"
#include "update/feed/signed_feed.h"
#include "update/update_host_server.h"
#include "update/update_printers.h"
#include "update/update_release_fixture.h"

namespace mevaro {
namespace {

using Kind = BridgeUpdateError::Kind;
using testing::HttpsTestConnection;
using testing::HttpsTestRequest;

using Time = std::chrono::system_clock::time_point;

// The expiry that every signed feed here carries; the literal must parse.
const Time kExpires = *parseISO8601Date("2026-12-31T12:00:00Z");

// Only the build varies. The 64-character digest and the size 1,234 are never checked against a
// download, because fetchManifest only fetches the feed.
std::string manifestBody(std::int64_t build = 58) {
  return nlohmann::json{{"schemaVersion", 1},
                        {"version", "1.3"},
                        {"build", build},
                        {"minimumSystemVersion", "2.36"},
                        {"url", testing::UpdateHostServer::url("/bridge/image.squashfs")},
                        {"sha256", std::string(64, 'a')},
                        {"size", 1234}}
      .dump();
}

// The feed as mevaro-bundle signs it; the build tells feeds apart.
std::string feedBody(std::int64_t sequence = 7, std::int64_t build = 58) {
  // Signs with the test key, the given sequence and kExpires, and requires signing to succeed.
  return *signFeed(manifestBody(build), {sequence, kExpires}, testing::testSigningKey());
}

class BridgeUpdateCheckerTest : public ::testing::Test {
 protected:
  // Judged a day before the feeds expire, with the record of sequences in the test's data.
  BridgeUpdateChecker checker() const {
    BridgeUpdateChecker checker{host_.session()};
    // One day before kExpires, so the feeds count as current unless a test moves the clock.
    checker.now = [] { return kExpires - std::chrono::hours(24); };
    // The record lives in records_, so each new checker built here reads the highest sequence that
    // earlier checkers stored.
    checker.sequences.file = records_.path() / "update-feed.json";
    return checker;
  }

  // The body is captured by value, and every request gets it until the next handler replaces it.
  void serveBody(const std::string& body) {
    host_.server.handle("/bridge/latest.json",
                        [body](const HttpsTestRequest&, HttpsTestConnection& connection) {
                          connection.respond(200, body, {{"Content-Type", "application/json"}});
                        });
  }

  // Always sequence 7 and build 58.
  void serveFeed(const std::string& path) {
    host_.server.handle(path, [](const HttpsTestRequest&, HttpsTestConnection& connection) {
      connection.respond(200, feedBody(), {{"Content-Type", "application/json"}});
    });
  }

  void redirect(const std::string& path, int status, const std::string& location) {
    // Copies the status and location into the handler, so it outlives this call's arguments.
    host_.server.handle(path, [=](const HttpsTestRequest&, HttpsTestConnection& connection) {
      connection.respond(status, "moved", {{"Location", location}});
    });
  }

  testing::UpdateHostServer host_;
  testing::TempDir records_;
};

TEST_F(BridgeUpdateCheckerTest, FetchesTheFeedWithAPlainRequest) {
  serveFeed("/bridge/latest.json");
  const auto manifest = checker().fetchManifest();
  ASSERT_TRUE(manifest.has_value()) << manifest.error().errorDescription();
  EXPECT_EQ(manifest->build, 58);

  const auto requests = host_.server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/bridge/latest.json");
  // Field names are recorded in lower case.
  EXPECT_EQ(requests[0].fields.at("accept"), "application/json");
  EXPECT_EQ(requests[0].fields.count("cookie"), 0U);
  EXPECT_EQ(requests[0].fields.count("authorization"), 0U);
}

// Freeze and replay: what an attacker on the path or the host can still do with feeds the
// developer signed, and a feed from before feeds were signed.
TEST_F(BridgeUpdateCheckerTest, TakesOnlyASignedCurrentFeedNoOlderThanAnySeenBefore) {
  const auto build = [&](const BridgeUpdateChecker& c) -> Result<std::int64_t, BridgeUpdateError> {
    auto manifest = c.fetchManifest();
    if (!manifest) return makeUnexpected(manifest.error());
    return manifest->build;
  };
  const auto refusal = [&](const BridgeUpdateChecker& c) {
    auto manifest = c.fetchManifest();
    // A successful fetch maps to a default-built error, which never equals the refusals compared
    // here.
    return manifest ? BridgeUpdateError{} : manifest.error();
  };
  serveBody(manifestBody());
  // A bare manifest with no signature is refused as not signed.
  EXPECT_EQ(refusal(checker()), BridgeUpdateError::simple(Kind::feedNotSigned));

  serveBody(feedBody(7, 58));
  EXPECT_EQ(build(checker()), 58);
  serveBody(feedBody(9, 60));
  EXPECT_EQ(build(checker()), 60);
  EXPECT_EQ(checker().sequences.highest(), 9);
  // Fetching the same sequence again is accepted, so the check allows equal sequences.
  EXPECT_EQ(build(checker()), 60) << "the same feed again";

  // The older feed is refused by a new checker too: the sequence is kept on disk.
  serveBody(feedBody(7, 58));
  const auto replayed = refusal(checker());
  EXPECT_EQ(replayed, BridgeUpdateError::simple(Kind::feedRolledBack));
  EXPECT_TRUE(replayed.errorDescription().starts_with("The update feed is out of date"));

  // Frozen: the newest feed, served past its expiry. Its sequence is kept all the same.
  serveBody(feedBody(10, 61));
  BridgeUpdateChecker later = checker();
  // One second past the expiry plus the allowed clock skew. The error names the expiry as text.
  later.now = [] { return kExpires + kFeedClockSkew + std::chrono::seconds(1); };
  EXPECT_EQ(refusal(later), BridgeUpdateError::feedExpired("2026-12-31T12:00:00Z"));
  // The refused feed's sequence 10 is recorded all the same.
  EXPECT_EQ(checker().sequences.highest(), 10);
  // A clock that runs ahead by less than the allowance still takes it.
  BridgeUpdateChecker ahead = checker();
  ahead.now = [] { return kExpires + kFeedClockSkew - std::chrono::seconds(1); };
  EXPECT_EQ(build(ahead), 61);

  // Signed with another key, or by nobody: refused, and the kept sequence stays.
  serveBody(*signFeed(manifestBody(62), {11, kExpires}, ed25519::generatePrivateKeyPEM()));
  EXPECT_EQ(refusal(checker()), BridgeUpdateError::simple(Kind::feedNotSigned));
  EXPECT_EQ(checker().sequences.highest(), 10);

  // A build without a key asks nothing of the network.
  const auto before = host_.server.requests().size();
  BridgeUpdateChecker keyless = checker();
  // Without a signing key, the checker fails with installFailed before it sends any request.
  keyless.signingKey.reset();
  EXPECT_EQ(refusal(keyless).kind, Kind::installFailed);
  EXPECT_EQ(host_.server.requests().size(), before);
}

TEST_F(BridgeUpdateCheckerTest, RedirectsAreFollowedOnlyToTrustedURLs) {
  serveFeed("/bridge/moved.json");
  serveFeed("/bridge/latest2.json");
  const std::string host(updateHost());
  const struct {
    const char* name;
    int status;
    std::string location;
    std::optional<BridgeUpdateError> expected;  // nothing: the feed arrives
  } kCases[] = {
      {"another path on the update host", 302, "/bridge/moved.json", std::nullopt},
      {"absolute, upper-case host, port 443", 308,
       "HTTPS://" + text::asciiUpper(host) + ":443/bridge/moved.json", std::nullopt},
      {"two hops", 301, "/bridge/hop", std::nullopt},
      {"another host", 302, "https://" + testing::kOtherHost + "/bridge/latest.json",
       BridgeUpdateError::httpStatus(302)},
      {"plain http on the update host", 301, "http://" + host + "/bridge/moved.json",
       BridgeUpdateError::httpStatus(301)},
      {"another port", 307, "https://" + host + ":8443/bridge/moved.json",
       BridgeUpdateError::httpStatus(307)},
      {"user information", 302, "https://user@" + host + "/bridge/moved.json",
       BridgeUpdateError::httpStatus(302)},
      {"protocol-relative to another host", 302, "//" + testing::kOtherHost + "/x",
       BridgeUpdateError::httpStatus(302)},
      {"not a URL", 302, "https://a b/", BridgeUpdateError::httpStatus(302)},
  };
  // "Two hops" goes latest → hop → latest2, and latest2 serves the feed.
  redirect("/bridge/hop", 302, "/bridge/latest2.json");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the redirect on the feed path. A refused redirect comes back as its own
    // status.
    redirect("/bridge/latest.json", c.status, c.location);
    const auto manifest = checker().fetchManifest();
    if (c.expected) {
      ASSERT_FALSE(manifest.has_value());
      EXPECT_EQ(manifest.error(), *c.expected);
    } else {
      EXPECT_TRUE(manifest.has_value());
    }
  }
  EXPECT_FALSE(host_.otherHostContacted());
}

TEST_F(BridgeUpdateCheckerTest, StatusAndBodyFailures) {
  const struct {
    const char* name;
    int status;
    std::string body;
    BridgeUpdateError expected;
  } kCases[] = {
      {"not found", 404, "", BridgeUpdateError::httpStatus(404)},
      {"no content", 204, "", BridgeUpdateError::httpStatus(204)},
      {"not modified", 304, "", BridgeUpdateError::httpStatus(304)},
      {"a redirect without a target", 302, "", BridgeUpdateError::httpStatus(302)},
      {"body one byte over the limit", 200, std::string(65'537, ' '),
       BridgeUpdateError::simple(Kind::malformedManifest)},
      {"not JSON", 200, "<html>", BridgeUpdateError::simple(Kind::malformedManifest)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    host_.server.handle("/bridge/latest.json",
                        [&](const HttpsTestRequest&, HttpsTestConnection& connection) {
                          connection.respond(c.status, c.body);
                        });
    const auto manifest = checker().fetchManifest();
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error(), c.expected);
  }
}

TEST_F(BridgeUpdateCheckerTest, AnAnnouncedOversizedBodyIsRefusedUnread) {
  host_.server.handle("/bridge/latest.json", [](const HttpsTestRequest&, HttpsTestConnection& c) {
    // Only the header announces the oversized body. The refusal has to come from the header,
    // because no body ever follows within the test.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 65537\r\n\r\n");
    c.pause(std::chrono::seconds(30));
  });
  EXPECT_EQ(checker().fetchManifest().error(), BridgeUpdateError::simple(Kind::malformedManifest));
}

TEST_F(BridgeUpdateCheckerTest, AnUntrustedFeedURLSendsNothing) {
  BridgeUpdateChecker untrusted = checker();
  untrusted.feedURL = *WebURL::parse("https://" + testing::kOtherHost + "/bridge/latest.json");
  EXPECT_EQ(untrusted.fetchManifest().error(), BridgeUpdateError::simple(Kind::untrustedURL));
  // The server recorded no request at all.
  EXPECT_TRUE(host_.server.requests().empty());
}

TEST_F(BridgeUpdateCheckerTest, TransportFailuresCarryTheTransportsText) {
  // The path redirects to itself until the redirect limit stops the fetch with a network error.
  redirect("/bridge/latest.json", 302, "/bridge/latest.json");
  const auto loop = checker().fetchManifest();
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().kind, Kind::network);
  EXPECT_EQ(host_.server.requests().size(), 17U);  // the first request and 16 redirects

  // A server whose certificate authority is not trusted.
  BridgeUpdateChecker unknownAuthority = checker();
  // With no trusted authorities, the server's certificate fails, and the description mentions the
  // certificate.
  unknownAuthority.session.certificateAuthorities.clear();
  const auto refused = unknownAuthority.fetchManifest();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::network);
  EXPECT_NE(refused.error().errorDescription().find("certificate"), std::string::npos)
      << refused.error().errorDescription();

  // Nothing listens where the host is routed.
  BridgeUpdateChecker offline = checker();
  // Routes the update host's port 443 to port 1 on loopback, where nothing listens.
  offline.session.connectTo = {std::string(updateHost()) + ":443:127.0.0.1:1"};
  const auto unreachable = offline.fetchManifest();
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().kind, Kind::network);
  EXPECT_FALSE(unreachable.error().errorDescription().empty());
}

TEST_F(BridgeUpdateCheckerTest, TimeLimitsEndStalledAndSlowTransfers) {
  // Headers, then silence far longer than the idle limit.
  host_.server.handle("/bridge/latest.json", [](const HttpsTestRequest&, HttpsTestConnection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
    c.pause(std::chrono::seconds(30));
  });
  BridgeUpdateChecker impatient = checker();
  // An idle limit of 200 ms against a 30-second pause.
  impatient.session.idleTimeout = std::chrono::milliseconds(200);
  EXPECT_EQ(impatient.fetchManifest().error(), BridgeUpdateError::network("Timeout was reached"));

  // A byte every 20 ms never idles, but the whole request outlasts its limit.
  host_.server.handle("/bridge/latest.json", [](const HttpsTestRequest&, HttpsTestConnection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 60000\r\n\r\n");
    // Stops once pause or send returns false, for example after the client has gone.
    for (int i = 0; i < 60'000 && c.pause(std::chrono::milliseconds(20)); ++i) {
      if (!c.send(" ")) break;
    }
  });
  BridgeUpdateChecker hurried = checker();
  hurried.session.idleTimeout = std::chrono::seconds(5);
  // The body would take 60,000 × 20 ms = 20 minutes. The idle limit of 5 s is never reached, but
  // the 300 ms limit on the whole request is.
  hurried.session.resourceTimeout = std::chrono::milliseconds(300);
  EXPECT_EQ(hurried.fetchManifest().error(), BridgeUpdateError::network("Timeout was reached"));
}

TEST_F(BridgeUpdateCheckerTest, AStopRequestEndsTheFetch) {
  std::stop_source stop;
  host_.server.handle("/bridge/latest.json", [&](const HttpsTestRequest&, HttpsTestConnection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
    // The stop is requested after the headers, while the server pauses. The fetch must end with a
    // network error instead of waiting out the 30 seconds.
    stop.request_stop();
    c.pause(std::chrono::seconds(30));
  });
  const auto stopped = checker().fetchManifest(stop.get_token());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, Kind::network);
}

}  // namespace
}  // namespace mevaro
