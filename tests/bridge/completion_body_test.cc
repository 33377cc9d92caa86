/*
 * Checks readCompletionBody, which reads a chat-completion request body in place, against
 * readCompletionBodyAsTree from test support. describe flattens either reader's result into one
 * string, so a single EXPECT_EQ compares every field and prints both sides on a mismatch. A table
 * of bodies covers the top level, duplicate keys, key escapes, UTF-8, numbers, literals, structure
 * and message contents, and also checks the accept-or-reject verdict of each body. Other tests
 * move special characters across every offset of short strings, pin the nesting limit and which
 * error wins near it, and check readPromptText on a bare messages array.
 */
#include "bridge/completion_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tree_completion_reader.h"

namespace mevaro {
namespace {

using testing::readCompletionBodyAsTree;

// An error becomes only "too deep" or "not an object". A success lists the stream flag, the model,
// whether messages were usable and the prompt text. For example, stream true, model claude, usable
// and prompt hi give "stream model 'claude' usable prompt 'hi'".
std::string describe(const Result<CompletionBody, CompletionBodyError>& read) {
  // Every error other than tooDeep prints as "not an object", so only these two kinds of error are
  // told apart.
  if (!read) return read.error() == CompletionBodyError::tooDeep ? "too deep" : "not an object";
  std::string text = read->stream ? "stream " : "";
  // The model is quoted, so an empty model name prints as model '' and stays distinct from "no
  // model".
  text += read->model ? "model '" + *read->model + "' " : "no model ";
  text += read->messagesUsable ? "usable " : "unusable ";
  return text + "prompt '" + read->promptText + "'";
}

// The in-place reader and the tree it replaced give the same result for `body`.
void expectSameAsTree(const std::string& body) {
  // Comparing descriptions means the two result types need no equality operator of their own.
  EXPECT_EQ(describe(readCompletionBody(body)), describe(readCompletionBodyAsTree(body)));
}

// Returns `count` copies of `piece` joined together; a count of zero or less gives an empty
// string.
std::string repeated(std::string_view piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// Each body is read by both readers; `accepted` says whether it is a JSON object at all, so
// a row also fails when both readers agree on the wrong verdict.
TEST(CompletionBodyTest, ReadsEveryBodyAsTheTreeReaderDid) {
  using namespace std::string_literals;
  // The first 24 bytes of hi run up to and including the opening quote of the content value. The
  // "invalid UTF-8 in the content" row cuts hi there, so its stray byte lands inside the prompt
  // text.
  const std::string hi = R"("messages":[{"content":"hi"}])";
  // body is a std::string, so rows built with the s suffix keep the bytes after an embedded NUL.
  // The NUL rows depend on this, because a plain char literal would end at the NUL.
  static const struct {
    const char* name;
    std::string body;
    bool accepted;
  } kCases[] = {
      // The top level and what surrounds it.
      {"empty object", "{}", true},
      {"empty body", "", false},
      {"white space only", " \n", false},
      {"array", "[]", false},
      {"array of an object", R"([{"model":"claude"}])", false},
      {"string", R"("x")", false},
      {"number", "1", false},
      {"null", "null", false},
      {"white space around", " \t\r\n{ \"model\" : \"claude\" }\r\n ", true},
      {"form feed is not white space", "\f{}", false},
      {"no-break space is not white space", "\xC2\xA0{}", false},
      {"trailing garbage", R"({"model":"claude"} x)", false},
      {"two objects", "{}{}", false},
      {"unclosed", R"({"model":"claude")", false},
      {"byte order mark", "\xEF\xBB\xBF{\"model\":\"claude\"}", true},
      {"byte order mark after white space", " \xEF\xBB\xBF{}", false},
      {"half a byte order mark", "\xEF\xBB{}", false},
      {"NUL after the object ends the text", "{\"model\":\"claude\"}\0 garbage"s, true},
      {"NUL after white space", "{} \0}"s, true},
      {"invalid UTF-8 after the NUL", "{}\0\xFF"s, true},
      {"invalid UTF-8 before a NUL", "{\"x\":\"\xFF\"}\0"s, false},
      {"NUL first", "\0{}"s, false},
      {"NUL inside", "{\"a\":1\0}"s, false},
      // Duplicate members: the last one counts, at every level.
      {"model twice", R"({"model":"codex","model":"claude"})", true},
      {"model then not a string", R"({"model":"claude","model":1})", true},
      {"stream true then false", R"({"stream":true,"stream":false})", true},
      {"stream false then true", R"({"stream":false,"stream":true})", true},
      {"messages then empty", R"({"messages":[{"content":"a"}],"messages":[]})", true},
      {"empty then messages", R"({"messages":[],"messages":[{"content":"a"}]})", true},
      {"messages then a string", R"({"messages":[{"content":"a"}],"messages":"b"})", true},
      {"content twice", R"({"messages":[{"content":"a","content":"b"}]})", true},
      {"content then a number", R"({"messages":[{"content":"a","content":5},{"content":"c"}]})",
       true},
      {"content array then string", R"({"messages":[{"content":[{"text":"a"}],"content":"b"}]})",
       true},
      {"part text then another type", R"({"messages":[{"content":[{"text":"a","type":"x"}]}]})",
       true},
      {"part type twice", R"({"messages":[{"content":[{"type":"x","type":"text","text":"a"}]}]})",
       true},
      {"part text twice", R"({"messages":[{"content":[{"text":"a","text":"b"},{"text":"c"}]}]})",
       true},
      {"part text then a number", R"({"messages":[{"content":[{"text":"a","text":1}]}]})", true},
      // Keys are compared after their escapes are decoded, and exactly.
      {"escaped key", R"({"mod\u0065l":"claude","m\u0065ssages":[{"c\u006fntent":"x"}]})", true},
      {"key with NUL", R"({"model\u0000":"claude"})", true},
      {"key in capitals", R"({"MODEL":"claude"})", true},
      {"long escaped key", R"({"\u006d\u006f\u0064\u0065\u006c\u006d\u006f\u0064\u0065":1})", true},
      {"members of ignored objects", R"({"x":{"model":"claude","stream":true}})", true},
      // Text encoding.
      {"invalid UTF-8 in a skipped member", "{\"x\":\"\xFF\"}", false},
      {"invalid UTF-8 in a key", "{\"\xFF\":1}", false},
      {"invalid UTF-8 in the content", "{" + hi.substr(0, 24) + "\xFF\"}]}", false},
      {"overlong encoding", "{\"x\":\"\xC0\xAF\"}", false},
      {"encoded surrogate", "{\"x\":\"\xED\xA0\x80\"}", false},
      {"beyond U+10FFFF", "{\"x\":\"\xF4\x90\x80\x80\"}", false},
      {"truncated sequence", "{\"x\":\"\xE2\x82\"}", false},
      {"four-byte character", "{\"messages\":[{\"content\":\"\xF0\x9F\x98\x80 caf\xC3\xA9\"}]}",
       true},
      {"lone high surrogate", R"({"x":"\ud800"})", false},
      {"lone low surrogate", R"({"x":"\udc00"})", false},
      {"high surrogate then a letter", R"({"x":"\ud800\u0041"})", false},
      {"high surrogate then text", R"({"x":"\ud800x"})", false},
      {"two high surrogates", R"({"x":"\ud800\ud800"})", false},
      {"surrogate pair", R"({"messages":[{"content":"\ud83d\ude00\uD83D\uDE00"}]})", true},
      {"escaped NUL", R"({"messages":[{"content":"a\u0000b"}]})", true},
      {"every escape", R"({"messages":[{"content":"\"\\\/\b\f\n\r\t\u00e9\u20AC"}]})", true},
      {"unknown escape", R"({"x":"\x41"})", false},
      {"escaped apostrophe", R"({"x":"\'"})", false},
      {"bad hex digit", R"({"x":"\u12g4"})", false},
      {"short unicode escape", R"({"x":"\u12"})", false},
      {"escape at the end", R"({"x":"\)", false},
      {"raw tab in a string", "{\"x\":\"a\tb\"}", false},
      {"raw line break in a string", "{\"x\":\"a\nb\"}", false},
      {"raw DEL in a string", "{\"messages\":[{\"content\":\"a\x7F\"}]}", true},
      // Numbers, in skipped members and where a string was expected.
      {"numbers",
       R"({"x":[0,-0,1.5E+2,0.0e-0,-12.25e3,18446744073709551616,-9223372036854775809]})", true},
      {"number too large", R"({"x":1e400})", false},
      {"negative number too large", R"({"x":-1e400})", false},
      {"number too small is zero", R"({"x":1e-400})", true},
      {"largest double", R"({"x":1.7976931348623157e308})", true},
      {"just past the largest double", R"({"x":1.7976931348623159e308})", false},
      {"309 digits", "{\"x\":1" + std::string(308, '0') + "}", true},
      {"310 digits", "{\"x\":1" + std::string(309, '0') + "}", false},
      {"many fraction digits", "{\"x\":0." + std::string(400, '9') + "}", true},
      {"huge exponent with a tiny mantissa", R"({"x":0.0000000001e317})", true},
      {"leading zero", R"({"x":01})", false},
      {"no fraction digits", R"({"x":1.})", false},
      {"no integer part", R"({"x":.5})", false},
      {"plus sign", R"({"x":+1})", false},
      {"minus alone", R"({"x":-})", false},
      {"no exponent digits", R"({"x":1e+})", false},
      {"infinity", R"({"x":Infinity})", false},
      {"hex number", R"({"x":0x10})", false},
      {"model as a number", R"({"model":5,)" + hi + "}", true},
      {"model as null", R"({"model":null})", true},
      {"model as an array", R"({"model":["claude"]})", true},
      // Literals and "stream".
      {"stream as a string", R"({"stream":"true"})", true},
      {"stream as a number", R"({"stream":1})", true},
      {"stream as null", R"({"stream":null})", true},
      {"literals", R"({"x":[true,false,null]})", true},
      {"cut literal", R"({"x":tru})", false},
      {"literal in capitals", R"({"stream":True})", false},
      {"literal run on", R"({"stream":truex})", false},
      // Structure.
      {"trailing comma in an object", R"({"model":"claude",})", false},
      {"trailing comma in a skipped array", R"({"x":[1,]})", false},
      {"comma alone", R"({,})", false},
      {"missing colon", R"({"model" "claude"})", false},
      {"missing comma", R"({"model":"claude" "stream":true})", false},
      {"single quotes", R"({'model':'claude'})", false},
      {"unquoted key", R"({model:"claude"})", false},
      {"comment", R"({/* c */"model":"claude"})", false},
      {"number as a key", R"({1:"claude"})", false},
      {"unclosed skipped array", R"({"x":[1,2})", false},
      {"mismatched brackets", R"({"x":[1,2}])", false},
      {"deeply nested skipped members",
       R"({"tools":[{"type":"function","function":{"name":"f","parameters":{"type":"object",)"
       R"("properties":{"a":{"type":"array","items":{"type":["string","null"]}}}}}}],)" +
           hi + "}",
       true},
      {"many empty objects",
       R"({"model":"claude",)" + hi + R"(,"x":[)" + repeated("{},", 5000) + "{}]}", true},
      // Messages and their contents.
      {"no messages", R"({"model":"claude"})", true},
      {"empty messages", R"({"messages":[]})", true},
      {"messages as an object", R"({"messages":{"content":"x"}})", true},
      {"a string message", R"({"messages":["hi"]})", true},
      {"a null message after one with text", R"({"messages":[{"content":"a"},null]})", true},
      {"an empty message", R"({"messages":[{}]})", true},
      {"contents that are no text",
       R"({"messages":[{"content":3},{"content":null},{"content":true},{"content":{}},)"
       R"({"content":[]},{"content":"x"}]})",
       true},
      {"parts",
       R"({"messages":[{"content":"A"},{"content":[{"type":"text","text":"B"},)"
       R"({"type":"image_url"},{"text":"C"}]},{"content":"D"}]})",
       true},
      {"parts with a non-object",
       R"({"messages":[{"content":[{"text":"x"},"y"]},{"content":"z"}]})", true},
      {"parts whose type is not the string text",
       R"({"messages":[{"content":[{"type":null,"text":"1"},{"type":"TEXT","text":"2"},)"
       R"({"type":1,"text":"3"},{"type":"text","text":4},{"type":"text"},{"type":"text",)"
       R"("text":"5"},{"type":"texts","text":"6"},{"type":"t\u0065xt","text":"7"}]}]})",
       true},
      {"empty strings still separate",
       R"({"messages":[{"content":""},{"content":"x"},)"
       R"({"content":[{"text":""},{"text":""}]}]})",
       true},
      {"roles play no part",
       R"({"messages":[{"role":"system","content":"a"},)"
       R"({"role":"user","content":"b","name":"x"}]})",
       true},
  };
  // SCOPED_TRACE puts the row's name on any failure, so each row can be found by name.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto read = readCompletionBody(c.body);
    // When the verdict is wrong, the in-place reader's own description is printed, even if the
    // tree reader made the same mistake.
    EXPECT_EQ(read.has_value(), c.accepted) << describe(read);
    expectSameAsTree(c.body);
  }
}

// Strings of every length around the sixteen-byte steps of the string scan, each with a
// quote, backslash or control character at every position.
TEST(CompletionBodyTest, StringsEndWhereverTheScanStepsFall) {
  // The pieces are two- and six-byte escapes, raw control bytes that make the string invalid, a
  // bare quote that ends the string early, and a multi-byte UTF-8 sequence.
  for (const char* special : {"\\\"", "\\\\", "\\n", "\\u00e9", "\n", "\x1F", "\"", "\xC3\xA9"}) {
    for (std::size_t length = 0; length < 40; ++length) {
      // at runs up to and including length, so the piece also sits directly before the closing
      // quote.
      for (std::size_t at = 0; at <= length; ++at) {
        std::string content(length, 'a');
        content.insert(at, special);
        // The trailing "x" member makes the reader go on after the string. A string that ended in
        // the wrong place then shows up as a syntax error or as different prompt text.
        const std::string body = R"({"messages":[{"content":")" + content + R"("}],"x":1})";
        SCOPED_TRACE(body);
        expectSameAsTree(body);
      }
    }
  }
}

// Wraps `inner` in `depth` brackets; for example, nested(2, "1") gives "[[1]]".
std::string nested(int depth, std::string_view inner) {
  return repeated("[", depth) + std::string(inner) + repeated("]", depth);
}

// The outer object counts as one level. So 127 arrays in a member reach 128 and pass, and 128
// arrays fail. In the content-part row, the object, messages array, message, content array and
// part make five levels, so 124 more arrays make 129. The cases also fix which error wins. A
// syntax fault before the limit gives notAnObject, and so does invalid UTF-8 lying beyond it.
// Input that is cut off past the limit gives tooDeep, and a top-level array is notAnObject at any
// depth.
TEST(CompletionBodyTest, NestingIsCappedAt128Levels) {
  const std::string hi = R"("messages":[{"content":"hi"}])";
  static const struct {
    const char* name;
    std::string body;
    std::optional<CompletionBodyError> error;
  } kCases[] = {
      {"127 arrays in a member (128 levels)", R"({"x":)" + nested(127, "1") + "," + hi + "}",
       std::nullopt},
      {"128 arrays in a member", R"({"x":)" + nested(128, "1") + "," + hi + "}",
       CompletionBodyError::tooDeep},
      {"objects", R"({"x":)" + repeated(R"({"a":)", 128) + "1" + repeated("}", 128) + "}",
       CompletionBodyError::tooDeep},
      {"inside a content part",
       R"({"messages":[{"content":[{"text":"x","y":)" + nested(124, "") + "}]}]}",
       CompletionBodyError::tooDeep},
      {"a top-level array is no object however deep", nested(100000, ""),
       CompletionBodyError::notAnObject},
      {"a fault before the limit is reached", R"({"x":)" + nested(10, "1,,") + "}",
       CompletionBodyError::notAnObject},
      {"invalid UTF-8 after the limit", R"({"x":)" + nested(200, "\"\xFF\"") + "}",
       CompletionBodyError::notAnObject},
      {"unclosed past the limit", R"({"x":)" + repeated("[", 1'000'000),
       CompletionBodyError::tooDeep},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto read = readCompletionBody(c.body);
    // ASSERT stops the row before read.error() or read-> is used on a result that has the other
    // state.
    if (c.error) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), *c.error);
    } else {
      ASSERT_TRUE(read.has_value());
      // A prompt of "hi" shows that the deep member was skipped and the messages after it were
      // still read.
      EXPECT_EQ(read->promptText, "hi");
    }
  }
}

TEST(CompletionBodyTest, PromptTextOfAMessagesArray) {
  // Takes the array itself. String contents and text parts of object entries are joined by a blank
  // line, and the non-object "b" adds nothing, so the result is "a\n\nc".
  EXPECT_EQ(readPromptText(R"([{"content":"a"},"b",{"content":[{"text":"c"}]}])"), "a\n\nc");
  // An object, trailing garbage and a run of 127 nested empty arrays all give an empty prompt
  // rather than an error.
  EXPECT_EQ(readPromptText(R"({"content":"x"})"), "");
  EXPECT_EQ(readPromptText(R"([{"content":"x"}] x)"), "");
  EXPECT_EQ(readPromptText("[" + nested(126, "") + "]"), "");
}

}  // namespace
}  // namespace mevaro
