/*
 * Checks that a request's header lookup ignores letter case, including non-ASCII letters, and how
 * the bearer token is taken from the authorization header.
 */
#include "bridge/http_request.h"

#include <gtest/gtest.h>

namespace mevaro {
namespace {

TEST(BridgeHTTPRequestTest, LooksUpHeadersWithoutRegardToCase) {
  BridgeHTTPRequest request;
  // Names are stored lower-cased, as the parser stores them, and the lookup folds the name it is
  // asked for.
  request.headers = {{"content-type", "text/plain"}, {"x-\xC3\xA4rger", "1"}};
  EXPECT_EQ(request.header("Content-Type"), "text/plain");
  EXPECT_EQ(request.header("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(request.header("X-\xC3\x84RGER"), "1");  // non-ASCII letters fold too
  EXPECT_EQ(request.header("content-length"), std::nullopt);
}

TEST(BridgeHTTPRequestTest, ReadsTheBearerToken) {
  // The scheme matches in any case and must be followed by a space. The token is trimmed of
  // spaces, tabs and no-break spaces, and a token that is empty after trimming gives none.
  static const struct {
    const char* name;
    std::optional<std::string> authorization;
    std::optional<std::string> token;
  } kCases[] = {
      {"plain", "Bearer abc", "abc"},
      {"scheme in any case", "BEARER abc", "abc"},
      {"runs of spaces", "bearer   abc  ", "abc"},
      {"token keeps inner spaces", "Bearer a b", "a b"},
      {"token trimmed of tab and no-break space", "Bearer \t abc\xC2\xA0", "abc"},
      {"other scheme", "Basic abc", std::nullopt},
      {"scheme only", "Bearer", std::nullopt},
      {"scheme and space", "Bearer ", std::nullopt},
      {"tab is not a separator", "Bearer\tabc", std::nullopt},
      {"token of white space only", "Bearer \xC2\xA0", std::nullopt},
      {"scheme prefix only", "Bearerabc", std::nullopt},
      {"no header", std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BridgeHTTPRequest request;
    // The header is set under the lower-case name that the parser uses.
    if (c.authorization) request.headers["authorization"] = *c.authorization;
    EXPECT_EQ(request.bearerToken(), c.token);
  }
}

}  // namespace
}  // namespace mevaro
