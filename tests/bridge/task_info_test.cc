#include "bridge/task_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mevaro {
namespace {

std::string base64(std::string_view bytes, bool urlSafe) {
  const char* alphabet = urlSafe
                             ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i]) << 16 |
                                         static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                         static_cast<unsigned char>(bytes[i + 2]));
    for (int shift : {18, 12, 6, 0}) out.push_back(alphabet[(n >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(n >> 6) & 63]);
    if (!urlSafe) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

// The header value the Mevaro app would send for `json`: URL-safe, no padding.
std::string header(std::string_view json) { return base64(json, /*urlSafe=*/true); }

BridgeTaskInfo info(std::optional<std::string> title, std::optional<std::int64_t> part,
                    std::optional<std::int64_t> partCount) {
  return BridgeTaskInfo{std::move(title), part, partCount};
}

TEST(BridgeTaskInfoTest, DecodesTheJSONObject) {
  static const struct {
    const char* name;
    const char* json;
    std::optional<BridgeTaskInfo> expected;
  } kCases[] = {
      {"title and parts", R"({"v":1,"title":"Weekly sync","part":2,"parts":5})",
       info("Weekly sync", 2, 5)},
      {"title only", R"({"v":1,"title":"Weekly sync"})", info("Weekly sync", {}, {})},
      {"parts only", R"({"v":1,"part":1,"parts":1})", info({}, 1, 1)},
      {"null title and parts", R"({"v":1,"title":null,"part":null,"parts":3})", std::nullopt},
      {"part 999 of 999", R"({"v":1,"part":999,"parts":999})", info({}, 999, 999)},
      {"other members ignored", R"({"extra":[1,{"a":2}],"v":1,"title":"x"})", info("x", {}, {})},
      {"title is cleaned", R"({"v":1,"title":"  a \n b  "})", info("a b", {}, {})},
      {"nothing useful", R"({"v":1})", std::nullopt},
      {"blank title", R"({"v":1,"title":"   "})", std::nullopt},
      {"version 2", R"({"v":2,"title":"x"})", std::nullopt},
      {"no version", R"({"title":"x"})", std::nullopt},
      {"null version", R"({"v":null,"title":"x"})", std::nullopt},
      {"version as string", R"({"v":"1","title":"x"})", std::nullopt},
      {"version as float", R"({"v":1.0,"title":"x"})", std::nullopt},
      {"part as string", R"({"v":1,"title":"x","part":"2","parts":5})", std::nullopt},
      {"part as fraction", R"({"v":1,"title":"x","part":2.5,"parts":5})", std::nullopt},
      {"parts as float", R"({"v":1,"title":"x","part":2,"parts":5e0})", std::nullopt},
      {"part beyond 64 bits", R"({"v":1,"title":"x","part":18446744073709551615,"parts":5})",
       std::nullopt},
      {"title as number", R"({"v":1,"title":7,"part":1,"parts":2})", std::nullopt},
      {"title as array", R"({"v":1,"title":["x"]})", std::nullopt},
      {"part above parts", R"({"v":1,"title":"x","part":3,"parts":2})", info("x", {}, {})},
      {"part zero", R"({"v":1,"title":"x","part":0,"parts":2})", info("x", {}, {})},
      {"negative part", R"({"v":1,"title":"x","part":-1,"parts":2})", info("x", {}, {})},
      {"parts 1000", R"({"v":1,"title":"x","part":1,"parts":1000})", info("x", {}, {})},
      {"parts zero", R"({"v":1,"title":"x","part":0,"parts":0})", info("x", {}, {})},
      {"part without parts", R"({"v":1,"title":"x","part":1})", info("x", {}, {})},
      {"parts without part", R"({"v":1,"title":"x","parts":4})", info("x", {}, {})},
      {"dropped parts and no title", R"({"v":1,"part":3,"parts":2})", std::nullopt},
      {"array", R"([1])", std::nullopt},
      {"string", R"("x")", std::nullopt},
      {"trailing text", R"({"v":1,"title":"x"} x)", std::nullopt},
      {"broken JSON", R"({"v":1,"title":"x")", std::nullopt},
      {"invalid UTF-8", "{\"v\":1,\"title\":\"\xFF\"}", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BridgeTaskInfo::fromHeaderValue(header(c.json)), c.expected);
  }
}

TEST(BridgeTaskInfoTest, AcceptsOnlyTrimmedURLSafeBase64WithoutPadding) {
  const std::string json = R"({"v":1,"title":"Weekly sync","part":2,"parts":5})";
  const std::optional<BridgeTaskInfo> weekly = info("Weekly sync", 2, 5);
  // 21 bytes: a whole number of quanta, so one more character leaves one over.
  const std::string whole = header(R"({"v":1,"title":"abc"})");
  ASSERT_EQ(whole.size() % 4, 0u);
  // '?' and '>' encode to "/" and "+" in the standard alphabet.
  const std::string symbols = R"({"v":1,"title":"??>>"})";
  ASSERT_NE(base64(symbols, false).find_first_of("+/"), std::string::npos);
  // One byte over a quantum: its last character carries four padding bits, here set to 1.
  const std::string padded = header(R"({"v":1,"title":"x"})");
  ASSERT_EQ(padded.back(), 'Q');
  const std::string loosePadding = padded.substr(0, padded.size() - 1) + "R";
  ASSERT_EQ(base64(R"({"v":1,"title":"x"})", false), padded + "==");

  const struct {
    const char* name;
    std::optional<std::string> value;
    bool accepted;
  } kCases[] = {
      {"no header", std::nullopt, false},
      {"empty", "", false},
      {"only white space", " \t ", false},
      {"spaces and tabs around", " \t" + header(json) + "\t ", true},
      {"no-break spaces around", "\xC2\xA0" + header(json) + "\xE2\x80\x83", true},
      {"line feed around", "\n" + header(json), false},
      {"standard padding", base64(R"({"v":1,"title":"x"})", false), false},
      {"standard alphabet", base64(symbols, false), false},
      {"URL-safe alphabet", header(symbols), true},
      {"whole quanta", whole, true},
      {"one character over", whole + "A", false},
      {"space inside", header(json).insert(8, " "), false},
      {"dot inside", header(json).insert(8, "."), false},
      {"non-ASCII inside", header(json).insert(8, "\xC3\xA9"), false},
      {"non-zero padding bits", loosePadding, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BridgeTaskInfo::fromHeaderValue(c.value).has_value(), c.accepted);
  }
  EXPECT_EQ(BridgeTaskInfo::fromHeaderValue(" \t" + header(json) + "\t "), weekly);
  EXPECT_EQ(BridgeTaskInfo::fromHeaderValue(loosePadding), info("x", {}, {}));
}

TEST(BridgeTaskInfoTest, CapsTheHeaderAt2048Characters) {
  // 1,536 bytes of JSON encode to exactly 2,048 characters; one byte more to 2,050, and the
  // 2,048-character value plus one valid character is 2,049.
  const std::string prefix = R"({"v":1,"title":"x)";
  const std::string suffix = R"("})";
  const std::string json = prefix + std::string(1536 - prefix.size() - suffix.size(), ' ') + suffix;
  const std::string longest = header(json);
  ASSERT_EQ(longest.size(), 2048u);
  EXPECT_EQ(BridgeTaskInfo::fromHeaderValue(longest), info("x", {}, {}));
  EXPECT_EQ(BridgeTaskInfo::fromHeaderValue("  " + longest + "  "), info("x", {}, {}));
  EXPECT_EQ(BridgeTaskInfo::fromHeaderValue(longest + "A"), std::nullopt);
  EXPECT_EQ(BridgeTaskInfo::fromHeaderValue(header(json + " ")), std::nullopt);
}

TEST(BridgeTaskInfoTest, CleansTitles) {
  const std::string e_acute = "e\xCC\x81";  // two scalars, one grapheme cluster
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string ellipsis = "\xE2\x80\xA6";

  const struct {
    const char* name;
    std::optional<std::string> title;
    std::optional<std::string> expected;
  } kCases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"only white space and controls", " \t\n\x01\xE2\x80\x8B\r", std::nullopt},
      {"plain", "Weekly sync", "Weekly sync"},
      {"line break, tab and zero-width joiner",
       "one\ntwo\tthree\xE2\x80\x8D"
       "four",
       "one two three four"},
      {"runs and ends",
       "  a  \r\n b\xC2\xA0\xC2\xA0"
       "c  ",
       "a b c"},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       "a b c"},
      {"next line and DEL",
       "a\xC2\x85"
       "b\x7F"
       "c",
       "a b c"},
      {"private use and unassigned",
       "a\xEE\x80\x80"
       "b\xCD\xB8"
       "c",
       "a b c"},
      {"noncharacter",
       "a\xEF\xBF\xBF"
       "b",
       "a b"},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "a",
       "a"},
      {"combining marks stay", e_acute + " " + e_acute, e_acute + " " + e_acute},
      {"120 letters stay", std::string(120, 'a'), std::string(120, 'a')},
      {"121 letters are cut", std::string(121, 'a'), std::string(119, 'a') + ellipsis},
      {"200 letters are cut", std::string(200, 'a'), std::string(119, 'a') + ellipsis},
      {"length counts clusters, not scalars", repeat(e_acute, 120), repeat(e_acute, 120)},
      {"cut keeps whole clusters", repeat(e_acute, 130), repeat(e_acute, 119) + ellipsis},
      {"length is taken after collapsing",
       "  " + std::string(60, 'a') + "\n\n\n" + std::string(59, 'b') + "  ",
       std::string(60, 'a') + " " + std::string(59, 'b')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BridgeTaskInfo::cleanedTitle(c.title), c.expected);
  }
}

}  // namespace
}  // namespace mevaro
