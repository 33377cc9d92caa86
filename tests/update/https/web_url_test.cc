/*
 * Checks WebURL::parse on texts it must split and texts it must refuse: accepted parts keep their
 * spelling and percent escapes, and any refused text yields an empty optional.
 */
#include "update/https/web_url.h"

#include <gtest/gtest.h>

namespace mevaro {
namespace {

TEST(WebURLTest, SplitsComponentsWithoutChangingThem) {
  // Each part is kept as written except the port, so "0443" reads as 443; '/' and '?' after the
  // first '?' stay in the query, and those after '#' stay in the fragment.
  const auto url = WebURL::parse("HTTPS://u:p@Host.Example:0443/a%2Fb/c?q=1&r=/?#frag/?");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->text, "HTTPS://u:p@Host.Example:0443/a%2Fb/c?q=1&r=/?#frag/?");
  EXPECT_EQ(url->scheme, "HTTPS");
  EXPECT_EQ(url->user, "u");
  EXPECT_EQ(url->password, "p");
  EXPECT_EQ(url->host, "Host.Example");
  EXPECT_EQ(url->port, 443);
  EXPECT_EQ(url->path, "/a%2Fb/c");
  EXPECT_EQ(url->query, "q=1&r=/?");
  EXPECT_EQ(url->fragment, "frag/?");

  // With no scheme or host, the colon in "y:z" stays part of the path.
  const auto relative = WebURL::parse("../x/y:z?a");
  ASSERT_TRUE(relative.has_value());
  EXPECT_FALSE(relative->scheme.has_value());
  EXPECT_FALSE(relative->host.has_value());
  EXPECT_EQ(relative->path, "../x/y:z");

  // The brackets stay in host and the port is read after the ']'.
  const auto literal = WebURL::parse("https://[::1]:8443/");
  ASSERT_TRUE(literal.has_value());
  EXPECT_EQ(literal->host, "[::1]");
  EXPECT_EQ(literal->port, 8443);
}

TEST(WebURLTest, TextsThatAreNotURLs) {
  const char* kCases[] = {
      "",
      "https://a b/",
      "https://host/a b",
      " https://host/",
      "https://host/\x7f",
      "https://host/\xc3\xa9",
      "https://host/<x>",
      "https://host/a\\b",
      "https://host/{x}",
      "https://host/\"",
      "https://host/%",
      "https://host/%4",
      "https://host/%zz",
      "https://host/#a#b",
      "1https://host/",
      "ht_tp://host/",
      ":x",
      "https://host:99999/",
      "https://host:44a/",
      "https://host:1:2/",
      "https://a@b@host/",
      "https://[::1/",
      "https://[::1]x/",
      "https://ho[st/",
      "https://host/[x]",
  };
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(WebURL::parse(text).has_value());
  }
}

}  // namespace
}  // namespace mevaro
