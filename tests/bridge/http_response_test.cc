/*
 * Checks how a response is written to the wire, the reason phrase for each status, and the JSON
 * body helper, which writes compact text with sorted keys and drops a body whose text is not valid
 * UTF-8.
 */
#include "bridge/http_response.h"

#include <gtest/gtest.h>

namespace mevaro {
namespace {

// serialized() writes the caller's headers unchanged, then Content-Length, counted in bytes, and
// Connection: close, then the body as it is.
TEST(BridgeHTTPResponseTest, SerializesStatusHeadersAndBody) {
  static const struct {
    const char* name;
    BridgeHTTPResponse response;
    std::string wire;
  } kCases[] = {
      {"JSON response",
       {200, {{"Content-Type", "application/json; charset=utf-8"}}, "{}"},
       "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
       "Content-Length: 2\r\nConnection: close\r\n\r\n{}"},
      {"empty body",
       {404, {}, ""},
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"caller's headers in order and case, before the two fixed ones",
       {503, {{"Retry-After", "2"}, {"x-B", ""}, {"A", "1"}}, "ab"},
       "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 2\r\nx-B: \r\nA: 1\r\n"
       "Content-Length: 2\r\nConnection: close\r\n\r\nab"},
      {"binary body counted in bytes",
       {499, {}, std::string("\0\r\n\xFF", 4)},
       "HTTP/1.1 499 Status 499\r\nContent-Length: 4\r\nConnection: close\r\n\r\n" +
           std::string("\0\r\n\xFF", 4)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.response.serialized(), c.wire);
  }
}

// A status with no known phrase falls back to "Status " and its number, even a negative one.
TEST(BridgeHTTPResponseTest, NamesEveryStatusItUses) {
  static const struct {
    int status;
    const char* phrase;
  } kCases[] = {
      {200, "OK"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {413, "Payload Too Large"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {201, "Status 201"},
      {499, "Status 499"},
      {-1, "Status -1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(BridgeHTTPResponse::reasonPhrase(c.status), c.phrase);
  }
}

TEST(BridgeHTTPResponseTest, WritesCompactJSONWithSortedKeys) {
  // The keys are given out of order; the expected body lists them sorted at every level.
  const nlohmann::json object = {
      {"z", {{"b", true}, {"a", nlohmann::json::array({1, "x"})}}},
      {"a", "caf\xC3\xA9 \"q\"\n"},
      {"m", -7},
  };
  const auto response = BridgeHTTPResponse::json(401, object);
  EXPECT_EQ(response.status, 401);
  EXPECT_EQ(response.headers,
            (decltype(response.headers){{"Content-Type", "application/json; charset=utf-8"}}));
  // Quotes and the newline are escaped, while é stays as raw UTF-8 bytes.
  EXPECT_EQ(response.body,
            "{\"a\":\"caf\xC3\xA9 \\\"q\\\"\\n\",\"m\":-7,\"z\":{\"a\":[1,\"x\"],\"b\":true}}");
}

TEST(BridgeHTTPResponseTest, GivesAnEmptyBodyForTextThatIsNotUTF8) {
  // The byte 0xFF makes the message invalid UTF-8.
  const auto response = BridgeHTTPResponse::json(200, {{"error", {{"message", "a\xFF"}}}});
  EXPECT_EQ(response.status, 200);
  // The status and the Content-Type header are kept, and only the body is left empty.
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(response.headers.size(), 1u);
}

}  // namespace
}  // namespace mevaro
