/*
 * Checks the incremental HTTP request parser by feeding it the same bytes whole, one byte at a
 * time, and split at every one or two positions, and requiring the same outcome each way. An
 * outcome is absent while bytes are still needed, a request once the header section and
 * Content-Length body bytes are in, or an error that stays. The helpers build CR LF messages and
 * header sections of an exact size, and describe() turns any outcome into text so that results can
 * be compared. Later tests drive the in-place body path, which interleaves appendBytes(),
 * bodySpace(), bodyReceived() and takeRequest().
 */
#include "bridge/http_request_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mevaro {
namespace {

using Error = BridgeHTTPParseError;
using Outcome = Result<std::optional<BridgeHTTPRequest>, Error>;
// The header-section limit, used to build messages exactly at, just under and just over it.
constexpr std::size_t kMaxHeader = BridgeHTTPRequestParser::maximumHeaderBytes;

// A readable rendering, so a mismatch shows what was parsed.
std::string describe(const Outcome& outcome) {
  // An error is rendered as its enum value, so two different errors never describe alike.
  if (!outcome) return "error " + std::to_string(static_cast<int>(outcome.error()));
  // Absent means the parser is still waiting for more bytes.
  if (!*outcome) return "absent";
  const BridgeHTTPRequest& request = **outcome;
  std::string text = request.method + " " + request.path + "\n";
  // Headers are written in the container's iteration order, so equal requests describe
  // identically.
  for (const auto& [name, value] : request.headers)
    text.append(name).append(": ").append(value) += "\n";
  return text + "body[" + std::to_string(request.body.size()) + "] " + request.body;
}

// Wraps an error so that it can stand as an expected Outcome in the case tables.
Unexpected<Error> failure(Error error) { return makeUnexpected(error); }

// Feeds the pieces in order; the result is the first error or the last call's answer.
Outcome feed(const std::vector<std::string_view>& pieces) {
  // One parser takes every piece, so state built by earlier appends carries into later ones.
  BridgeHTTPRequestParser parser;
  // Starts absent, so an empty list of pieces also describes as "absent".
  Outcome outcome = std::nullopt;
  for (std::string_view piece : pieces) {
    outcome = parser.append(piece);
    // The pieces after an error are not fed, which makes the first error the result.
    if (!outcome) break;
  }
  return outcome;
}

Outcome parse(std::string_view message) { return feed({message}); }

Outcome parseSplitAt(std::string_view message, std::size_t offset) {
  // An offset of 0 or of the full size gives an empty piece on one side, so append("") is covered
  // too.
  return feed({message.substr(0, offset), message.substr(offset)});
}

Outcome parseByteByByte(std::string_view message) {
  std::vector<std::string_view> bytes;
  // Each view points into `message`, which must outlive the call to feed().
  for (std::size_t i = 0; i < message.size(); ++i) bytes.push_back(message.substr(i, 1));
  return feed(bytes);
}

// A request line and header lines, each ended by CR LF, the blank line, then the body.
std::string message(const std::vector<std::string>& lines, const std::string& body = "") {
  std::string text;
  // For example, {"GET / HTTP/1.1"} with no body gives "GET / HTTP/1.1\r\n\r\n".
  for (const auto& line : lines) text += line + "\r\n";
  return text + "\r\n" + body;
}

// A request whose header section (up to, not including, CR LF CR LF) is `size` bytes.
std::string headerSectionOfSize(std::size_t size, const std::string& ending = "") {
  // The prefix "GET /x HTTP/1.1\r\n" plus "X-Fill: " is 25 bytes, which is why the fill value is
  // later taken with substr(25).
  std::string text = "GET /x HTTP/1.1\r\nX-Fill: ";
  // `size` must be at least 25 plus the ending's length, or the unsigned subtraction wraps around.
  text.append(size - text.size() - ending.size(), 'a');
  return text + ending;
}

TEST(BridgeHTTPRequestParserTest, ParsesARequestInOnePiece) {
  const auto outcome = parse("GET /v1/models HTTP/1.1\r\nAuthorization: Bearer abc\r\n\r\n");
  ASSERT_TRUE(outcome && *outcome) << describe(outcome);
  const BridgeHTTPRequest& request = **outcome;
  // The header name arrives lower-cased, and the request has an empty body because no
  // Content-Length was sent.
  EXPECT_EQ(request,
            (BridgeHTTPRequest{"GET", "/v1/models", {{"authorization", "Bearer abc"}}, ""}));
  EXPECT_EQ(request.bearerToken(), "abc");
}

TEST(BridgeHTTPRequestParserTest, AwaitsEveryByteButTheLast) {
  const std::string text = "GET /v1/models HTTP/1.1\r\nAuthorization: Bearer abc\r\n\r\n";
  BridgeHTTPRequestParser parser;
  // Every byte except the final LF of the blank line must leave the request incomplete.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto outcome = parser.append(text.substr(i, 1));
    ASSERT_EQ(describe(outcome), "absent") << "after byte " << i;
  }
  // The completing byte must give exactly what a one-piece parse gives.
  EXPECT_EQ(describe(parser.append(text.substr(text.size() - 1))), describe(parse(text)));
}

TEST(BridgeHTTPRequestParserTest, GivesTheSameResultHoweverTheBytesAreSplit) {
  // These cases include a body that itself holds CR LF CR LF, where Content-Length 9 keeps
  // "a\r\n\r\nbcde" and drops EXTRA. They also cover messages that stay incomplete and each kind
  // of error, so that split points cannot change any kind of verdict.
  static const struct {
    const char* name;
    std::string message;
  } kCases[] = {
      {"GET with a token", message({"GET /v1/models HTTP/1.1", "Authorization: Bearer abc"})},
      {"POST with a body and bytes after it",
       message({"POST /v1/chat/completions HTTP/1.1", "Content-Length: 9"}, "a\r\n\r\nbcdeEXTRA")},
      {"repaired UTF-8 and mixed case",
       message({"pOsT /\xC3\xA4?q HTTP/1.0", "X-\xC3\x84: \xFF\t", "Content-Length: +2"}, "{}")},
      {"incomplete body", message({"POST / HTTP/1.1", "Content-Length: 10"}, "abc")},
      {"line feeds alone do not end the section", "GET / HTTP/1.1\n\nX: y\n\n"},
      {"lone carriage returns", "GET / HTTP/1.1\r\rX: a\r\r\n\r\n"},
      {"bad request line", message({"GET /x", "NoColon"})},
      {"bad header", message({"GET /x HTTP/1.1", "X: 1", "NoColon", "Content-Length: x"})},
      {"bad content length", message({"GET /x HTTP/1.1", "Content-Length: 1 2"})},
      {"body too large", message({"POST /x HTTP/1.1", "Content-Length: 16777217"}, "ab")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The reference is a parse of the whole message in one piece.
    const std::string whole = describe(parse(c.message));
    EXPECT_EQ(describe(parseByteByByte(c.message)), whole);
    // Split points run from 0 to the full size, so an empty first or last piece is included.
    for (std::size_t i = 0; i <= c.message.size(); ++i) {
      ASSERT_EQ(describe(parseSplitAt(c.message, i)), whole) << "split at " << i;
      // Every pair of split points i <= j gives three pieces, some possibly empty; the work grows
      // with the square of the message length, so the messages stay short.
      for (std::size_t j = i; j <= c.message.size(); ++j) {
        const std::string_view m = c.message;
        ASSERT_EQ(describe(feed({m.substr(0, i), m.substr(i, j - i), m.substr(j)})), whole)
            << "split at " << i << " and " << j;
      }
    }
  }
}

TEST(BridgeHTTPRequestParserTest, ReadsTheRequestLine) {
  // The table expects the method upper-cased with Unicode rules, so ß becomes SS, and invalid
  // UTF-8 replaced by U+FFFD. The query is cut at '?' while escapes and fragments are kept. Only
  // single spaces separate the three parts, and the version must be HTTP/1.x in upper case.
  static const struct {
    const char* name;
    const char* line;
    Outcome expected;
  } kCases[] = {
      {"lower-case method, HTTP/1.0", "get /x HTTP/1.0", BridgeHTTPRequest{"GET", "/x", {}, ""}},
      {"runs of spaces", "  GET   /x   HTTP/1.1  ", BridgeHTTPRequest{"GET", "/x", {}, ""}},
      {"any HTTP/1 minor version", "GET /x HTTP/1.9", BridgeHTTPRequest{"GET", "/x", {}, ""}},
      {"unknown method, Unicode upper case",
       "stra\xC3\x9F"
       "e /x HTTP/1.1",
       BridgeHTTPRequest{"STRASSE", "/x", {}, ""}},
      {"invalid UTF-8 repaired", "G\xFFt /x HTTP/1.1",
       BridgeHTTPRequest{"G\xEF\xBF\xBDT", "/x", {}, ""}},
      {"query removed", "GET /v1/models?x=1 HTTP/1.1",
       BridgeHTTPRequest{"GET", "/v1/models", {}, ""}},
      {"empty query", "GET /x? HTTP/1.1", BridgeHTTPRequest{"GET", "/x", {}, ""}},
      {"target starting with ?", "GET ?a?b HTTP/1.1", BridgeHTTPRequest{"GET", "a", {}, ""}},
      {"lone ?", "GET ? HTTP/1.1", BridgeHTTPRequest{"GET", "?", {}, ""}},
      {"escapes and fragment kept", "GET /a%20b#f HTTP/1.1",
       BridgeHTTPRequest{"GET", "/a%20b#f", {}, ""}},
      {"HTTP/2", "GET /x HTTP/2.0", failure(Error::malformedRequestLine)},
      {"two pieces", "GET /x", failure(Error::malformedRequestLine)},
      {"four pieces", "GET /x HTTP/1.1 extra", failure(Error::malformedRequestLine)},
      {"version in lower case", "GET /x http/1.1", failure(Error::malformedRequestLine)},
      {"tab is not a separator", "GET\t/x HTTP/1.1", failure(Error::malformedRequestLine)},
      {"empty", "", failure(Error::malformedRequestLine)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each line becomes a message with no headers, so only the request line decides the outcome.
    EXPECT_EQ(describe(parse(message({c.line}))), describe(c.expected));
  }
  // A blank line before the request line is not skipped, and a bad request line is reported
  // before a bad header line.
  EXPECT_EQ(parse("\r\nGET / HTTP/1.1\r\n\r\n"), failure(Error::malformedRequestLine));
  EXPECT_EQ(parse(message({"GET /x", "NoColon"})), failure(Error::malformedRequestLine));
}

TEST(BridgeHTTPRequestParserTest, ReadsHeaderLines) {
  using Headers = std::map<std::string, std::string>;
  // The cases show that names are lower-cased and trimmed, that values are trimmed of Unicode
  // spaces but not of line feeds, and that a repeated name keeps its last value. A leading space
  // does not fold a line into the one before it. Header lines are all checked before
  // Content-Length is read, so a bad line wins over a bad length, and only the last Content-Length
  // value is judged.
  static const struct {
    const char* name;
    std::vector<std::string> lines;
    Result<Headers, Error> expected;
  } kCases[] = {
      {"no colon", {"NoColon"}, failure(Error::malformedHeader)},
      {"empty name", {": value"}, failure(Error::malformedHeader)},
      {"name of white space", {" \t\xC2\xA0: value"}, failure(Error::malformedHeader)},
      {"empty value", {"X-Empty:"}, Headers{{"x-empty", ""}}},
      {"white space around name and value", {"Host : a"}, Headers{{"host", "a"}}},
      {"tab and no-break space trimmed", {"X:\t a b \xC2\xA0"}, Headers{{"x", "a b"}}},
      {"wide spaces trimmed, line separator kept",
       {"X: \xE3\x80\x80"
        "a\xE2\x80\xA8\xE3\x80\x80"},
       Headers{{"x", "a\xE2\x80\xA8"}}},
      {"value keeps later colons", {"X: a:b"}, Headers{{"x", "a:b"}}},
      {"line feed is not trimmed", {"X: a\n"}, Headers{{"x", "a\n"}}},
      {"Unicode lower case", {"X-\xC3\x84rger: v"}, Headers{{"x-\xC3\xA4rger", "v"}}},
      {"invalid UTF-8 repaired", {"X: \xFF"}, Headers{{"x", "\xEF\xBF\xBD"}}},
      {"later field replaces earlier", {"X-A: 1", "x-a: 2"}, Headers{{"x-a", "2"}}},
      {"continuation line is a header of its own",
       {"X: a", " Y: b"},
       Headers{{"x", "a"}, {"y", "b"}}},
      {"folded text without colon", {"X: a", " b"}, failure(Error::malformedHeader)},
      {"header errors before Content-Length",
       {"Content-Length: x", "Bad"},
       failure(Error::malformedHeader)},
      {"last Content-Length counts",
       {"Content-Length: x", "Content-Length: 0"},
       Headers{{"content-length", "0"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The same request line leads every case, so only the header lines vary.
    std::vector<std::string> lines = {"GET / HTTP/1.1"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    // Turns the expected headers into a full GET / request with an empty body; an expected error
    // passes through unchanged.
    const Outcome expected = c.expected.map([](const Headers& headers) {
      return std::optional(BridgeHTTPRequest{"GET", "/", headers, ""});
    });
    EXPECT_EQ(describe(parse(message(lines))), describe(expected));
  }
}

TEST(BridgeHTTPRequestParserTest, ReadsContentLength) {
  // Only decimal digits with at most one leading sign are accepted. "-0" counts as zero, but "-1"
  // is invalid. Values that do not fit a signed 64-bit integer are invalid, while
  // 9223372036854775807 parses and is then too large. 16777216 still waits for more bytes because
  // the ten body bytes are fewer than it asks for.
  static const struct {
    const char* value;
    Outcome expected;  // the outcome once "abcdefghij" has arrived as the body
  } kCases[] = {
      {"5", BridgeHTTPRequest{"POST", "/", {{"content-length", "5"}}, "abcde"}},
      {"+3", BridgeHTTPRequest{"POST", "/", {{"content-length", "+3"}}, "abc"}},
      {"0", BridgeHTTPRequest{"POST", "/", {{"content-length", "0"}}, ""}},
      {"-0", BridgeHTTPRequest{"POST", "/", {{"content-length", "-0"}}, ""}},
      {"007", BridgeHTTPRequest{"POST", "/", {{"content-length", "007"}}, "abcdefg"}},
      {"16777216", std::nullopt},
      {"-1", failure(Error::invalidContentLength)},
      {"abc", failure(Error::invalidContentLength)},
      {"1 2", failure(Error::invalidContentLength)},
      {"", failure(Error::invalidContentLength)},
      {"+", failure(Error::invalidContentLength)},
      {"-", failure(Error::invalidContentLength)},
      {"+-1", failure(Error::invalidContentLength)},
      {"++1", failure(Error::invalidContentLength)},
      {"0x5", failure(Error::invalidContentLength)},
      {"1.0", failure(Error::invalidContentLength)},
      {"\xEF\xBC\x91", failure(Error::invalidContentLength)},  // fullwidth digit one
      {"-9223372036854775808", failure(Error::invalidContentLength)},
      {"9223372036854775808", failure(Error::invalidContentLength)},
      {"99999999999999999999999", failure(Error::invalidContentLength)},
      {"9223372036854775807", failure(Error::bodyTooLarge)},
      {"16777217", failure(Error::bodyTooLarge)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    // `head` ends with the blank line, so everything appended after it counts as body.
    const std::string head =
        message({"POST / HTTP/1.1", std::string("Content-Length: ") + c.value});
    EXPECT_EQ(describe(parse(head + "abcdefghij")), describe(c.expected));
    // Errors come as soon as the header section is in, before any body byte.
    if (!c.expected) {
      // Without any body bytes, an error case must already report the same error.
      EXPECT_EQ(parse(head), c.expected);
    }
  }
}

TEST(BridgeHTTPRequestParserTest, WaitsForTheWholeBodyAndIgnoresWhatFollows) {
  BridgeHTTPRequestParser parser;
  // Three of the five body bytes leave the request incomplete.
  EXPECT_EQ(parser.append(message({"POST /x HTTP/1.1", "Content-Length: 5"}, "abc")),
            Outcome(std::nullopt));
  const BridgeHTTPRequest expected{"POST", "/x", {{"content-length", "5"}}, "abcde"};
  // "de" completes the body, and "XYZ" after it is dropped.
  EXPECT_EQ(parser.append("deXYZ"), Outcome(expected));
  // A completed parser returns the same request for any later input, including an empty piece.
  EXPECT_EQ(parser.append("more"), Outcome(expected));
  EXPECT_EQ(parser.append(""), Outcome(expected));
}

TEST(BridgeHTTPRequestParserTest, HandsTheCompletedRequestOverWithoutACopy) {
  BridgeHTTPRequestParser parser;
  // appendBytes() reports only whether the request is complete; the request itself is fetched with
  // takeRequest().
  EXPECT_EQ(parser.appendBytes(message({"POST /x HTTP/1.1", "Content-Length: 5"}, "abc")),
            (Result<bool, Error>(false)));
  EXPECT_EQ(parser.appendBytes("deXYZ"), (Result<bool, Error>(true)));
  EXPECT_EQ(parser.takeRequest(),
            (BridgeHTTPRequest{"POST", "/x", {{"content-length", "5"}}, "abcde"}));
}

// The body received in place, in rooms of every size, after a header section that arrived
// with some of the body or none: the same request as when every byte goes through append(),
// and no room ever reaches past the body.
TEST(BridgeHTTPRequestParserTest, ReceivesTheBodyInPlace) {
  const std::string head = message({"POST /x HTTP/1.1", "Content-Length: 7"});
  const BridgeHTTPRequest expected{"POST", "/x", {{"content-length", "7"}}, "abcdefg"};
  const std::string body = expected.body;
  // `early` is the number of body bytes that arrive together with the header section, from 0 to 6,
  // so some body is always left to receive in place.
  for (std::size_t early = 0; early < body.size(); ++early) {
    for (std::size_t roomSize = 1; roomSize <= body.size() + 1; ++roomSize) {
      for (std::size_t filled = 0; filled <= roomSize; ++filled) {
        SCOPED_TRACE(std::to_string(early) + " early, rooms of " + std::to_string(roomSize) + ", " +
                     std::to_string(filled) + " filled");
        BridgeHTTPRequestParser parser;
        // A fresh parser has not seen the header section, so it awaits no body.
        EXPECT_FALSE(parser.awaitingBody());
        ASSERT_EQ(parser.appendBytes(head + body.substr(0, early)), (Result<bool, Error>(false)));
        std::size_t received = early;
        // Each round fills part of a room, the next a whole one: a short read and a full one.
        for (int round = 0; parser.awaitingBody(); ++round) {
          // Even rounds may fill nothing when `filled` is 0, but odd rounds fill at least one
          // byte, so 7 body bytes end within 14 rounds; the cap stops a parser that never
          // finishes.
          ASSERT_LT(round, 32);
          const auto room = parser.bodySpace(roomSize);
          ASSERT_FALSE(room.empty());
          // A room never reaches past the body. For example, with 5 bytes received and rooms of 8,
          // the room has 2 bytes.
          ASSERT_LE(room.size(), body.size() - received);
          // Even rounds write `filled` bytes, capped at the room size, as a short read; odd rounds
          // fill the whole room.
          const std::size_t n = round % 2 == 0 ? std::min(filled, room.size()) : room.size();
          // The next `n` body bytes go into the room, starting at the count already received.
          body.copy(room.data(), n, received);
          received += n;
          const auto complete = parser.bodyReceived(n);
          // bodyReceived() reports completion exactly when the seventh byte arrives.
          ASSERT_EQ(complete, (Result<bool, Error>(received == body.size())));
        }
        EXPECT_EQ(parser.takeRequest(), expected);
      }
    }
  }
  // Bytes passed to appendBytes() and bytes received in place may alternate.
  BridgeHTTPRequestParser parser;
  // Two body bytes come with the head, leaving five.
  ASSERT_EQ(parser.appendBytes(head + "ab"), (Result<bool, Error>(false)));
  auto room = parser.bodySpace(2);
  // Body bytes "cd" are written in place.
  body.copy(room.data(), 2, 2);
  ASSERT_EQ(parser.bodyReceived(2), (Result<bool, Error>(false)));
  // "e" goes through appendBytes(), which brings the total to five of seven.
  ASSERT_EQ(parser.appendBytes("e"), (Result<bool, Error>(false)));
  room = parser.bodySpace(100);
  // Asking for 100 bytes gets only the 2 still missing.
  ASSERT_EQ(room.size(), 2u);
  body.copy(room.data(), 2, 5);
  ASSERT_EQ(parser.bodyReceived(2), (Result<bool, Error>(true)));
  EXPECT_FALSE(parser.awaitingBody());
  EXPECT_EQ(parser.takeRequest(), expected);
}

TEST(BridgeHTTPRequestParserTest, AwaitsNoBodyBeforeTheHeaderSectionOrAfterAnError) {
  static const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"header section incomplete", "POST /x HTTP/1.1\r\nContent-Length: 5\r\n"},
      {"no body", message({"POST /x HTTP/1.1"})},
      {"empty body", message({"POST /x HTTP/1.1", "Content-Length: 0"})},
      {"body complete", message({"POST /x HTTP/1.1", "Content-Length: 1"}, "a")},
      {"body too large", message({"POST /x HTTP/1.1", "Content-Length: 16777217"})},
      {"malformed", message({"POST /x", "Content-Length: 5"})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BridgeHTTPRequestParser parser;
    (void)parser.appendBytes(c.bytes);
    EXPECT_FALSE(parser.awaitingBody());
  }
}

TEST(BridgeHTTPRequestParserTest, AcceptsABodyOfTheLargestSize) {
  // maximumBodyBytes is the largest Content-Length accepted, one below the size that reports
  // bodyTooLarge in the earlier tables.
  const std::size_t size = BridgeHTTPRequestParser::maximumBodyBytes;
  BridgeHTTPRequestParser parser;
  ASSERT_EQ(parser.append(message({"POST / HTTP/1.1", "Content-Length: " + std::to_string(size)})),
            Outcome(std::nullopt));
  // The body is sent in one-mebibyte pieces.
  const std::string piece(1 << 20, 'b');
  // `sent` starts at one piece, so the loop sends all pieces but the last, and the request stays
  // incomplete.
  for (std::size_t sent = piece.size(); sent < size; sent += piece.size()) {
    ASSERT_EQ(parser.append(piece), Outcome(std::nullopt));
  }
  // The last piece completes the body, and "after" is trailing data that is dropped.
  const auto outcome = parser.append(piece + "after");
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ((*outcome)->body.size(), size);
  EXPECT_EQ((*outcome)->body.find_first_not_of('b'), std::string::npos);
}

TEST(BridgeHTTPRequestParserTest, LimitsTheHeaderSection) {
  const std::string largest = headerSectionOfSize(kMaxHeader);
  // substr(25) strips the request line and "X-Fill: ", which leaves the fill value as the header
  // value.
  const Outcome accepted = BridgeHTTPRequest{"GET", "/x", {{"x-fill", largest.substr(25)}}, ""};
  // The limit counts the bytes before CR LF CR LF and is inclusive. A section of exactly
  // kMaxHeader bytes is accepted and, without a terminator, still awaited. One byte more fails at
  // once, whatever the bytes are: the size is checked before a request line made only of colons is
  // judged. A trailing CR inside the section stays in the value, because the terminator is the
  // later CR LF CR LF.
  static const struct {
    const char* name;
    std::string message;
    Outcome expected;
  } kCases[] = {
      {"largest section", largest + "\r\n\r\n", accepted},
      {"largest section ending in CR", headerSectionOfSize(kMaxHeader, "\r") + "\r\n\r\n",
       BridgeHTTPRequest{
           "GET", "/x", {{"x-fill", largest.substr(25, largest.size() - 26) + "\r"}}, ""}},
      {"one byte more", headerSectionOfSize(kMaxHeader + 1) + "\r\n\r\n",
       failure(Error::headersTooLarge)},
      {"no terminator", std::string(kMaxHeader + 1, 'a'), failure(Error::headersTooLarge)},
      {"line feeds alone", "GET / HTTP/1.1\n\n" + std::string(kMaxHeader, 'a'),
       failure(Error::headersTooLarge)},
      {"still waiting at the limit", std::string(kMaxHeader, 'a'), std::nullopt},
      {"content not looked at first", std::string(kMaxHeader + 1, ':') + "\r\n\r\n",
       failure(Error::headersTooLarge)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string expected = describe(c.expected);
    EXPECT_EQ(describe(parse(c.message)), expected);
    // Where the pieces end around the limit and the terminator must not change the verdict.
    for (std::size_t i = kMaxHeader - 4; i <= c.message.size() && i <= kMaxHeader + 6; ++i) {
      ASSERT_EQ(describe(parseSplitAt(c.message, i)), expected) << "split at " << i;
    }
  }
  // Feeding byte by byte reaches the limit one byte at a time and must still accept the largest
  // section.
  EXPECT_EQ(describe(parseByteByByte(largest + "\r\n\r\n")), describe(accepted));
}

TEST(BridgeHTTPRequestParserTest, KeepsReportingItsError) {
  BridgeHTTPRequestParser parser;
  // A two-part request line is an error as soon as its header section ends.
  EXPECT_EQ(parser.append("GET /x\r\n\r\n"), failure(Error::malformedRequestLine));
  // Once failed, the parser repeats its first error even when well-formed bytes follow.
  EXPECT_EQ(parser.append("GET /x HTTP/1.1\r\n\r\n"), failure(Error::malformedRequestLine));
}

}  // namespace
}  // namespace mevaro
