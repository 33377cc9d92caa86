/*
 * Drives JsonScanner over whole texts and checks which fault it reports and which top-level member
 * names it hands on. The scan helper calls start, then skipValue or readObject with a callback for
 * each member, then finish, and stops at the first false. The table covers name length after
 * escape decoding, the depth limit, bytes after the value, and number range. A second test
 * rewrites the buffer behind the scanner while it reads strings.
 */
#include "bridge/json_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mevaro {
namespace {

// What the scanner makes of `text` as a whole: its verdict, and the member names it handed
// to the caller at the top level ("-" for one too long to be kept).
struct Scan {
  JsonScanner::Fault fault = JsonScanner::Fault::none;
  std::vector<std::string> names;
};

Scan scan(std::string_view text, int maximumDepth) {
  JsonScanner scanner(text, maximumDepth);
  Scan result;
  // The lambda runs in place so that the && chain can stop after a failed start(). A top-level
  // value that is not an object is skipped whole, so names stays empty.
  const bool read = scanner.start() && [&] {
    if (!scanner.at('{')) return scanner.skipValue();
    return scanner.readObject([&](const std::optional<std::string_view>& name) {
      result.names.emplace_back(name ? std::string(*name) : "-");
      return scanner.skipValue();
    });
  }() && scanner.finish();
  result.fault = scanner.fault();
  // A false return must come with a recorded fault, and a success with none.
  EXPECT_EQ(read, result.fault == JsonScanner::Fault::none);
  return result;
}

TEST(JsonScannerTest, TellsFaultsApartAndHandsOnlyShortNames) {
  using Fault = JsonScanner::Fault;
  using namespace std::string_literals;
  static const struct {
    const char* name;
    std::string text;
    int maximumDepth;
    Fault fault;
    std::vector<std::string> names;
  } kCases[] = {
      {"names up to eight bytes, escapes decoded",
       R"({"messages":1,"\u0061":2,"messages!":3})",
       4,
       Fault::none,
       {"messages", "a", "-"}},
      {"a name of eight bytes once decoded",
       R"({"\u00e9\u00e9\u00e9\u00e9":0})",
       4,
       Fault::none,
       {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}},
      {"nesting at the limit", "[[[[]]]]", 4, Fault::none, {}},
      {"nesting past the limit", "[[[[[]]]]]", 4, Fault::tooDeep, {}},
      {"past the limit inside a skipped member", R"({"a":[[[[]]]]})", 4, Fault::tooDeep, {}},
      {"a fault before the depth decides", R"({"a":[x,[[[[]]]]]})", 4, Fault::malformed, {}},
      {"a NUL after the value ends the text", "{}\0\xFF"s, 4, Fault::none, {}},
      {"bad UTF-8 after the value", "{} \xFF", 4, Fault::malformed, {}},
      {"lone low surrogate", R"(["\udc00"])", 4, Fault::malformed, {}},
      {"number beyond a double", "[1e400]", 4, Fault::malformed, {}},
      {"longest integer part a double holds",
       "[" + std::string(308, '9') + "]",
       4,
       Fault::none,
       {}},
  };
  // Names are compared only when no fault is expected, since a failing scan may hand on some names
  // before it stops.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Scan result = scan(c.text, c.maximumDepth);
    EXPECT_EQ(result.fault, c.fault);
    if (c.fault == Fault::none) {
      EXPECT_EQ(result.names, c.names);
    }
  }
}

// The caller may write over every byte the scanner has passed: the text read stays right.
TEST(JsonScannerTest, BytesBeforeThePositionMayBeOverwritten) {
  std::string text = R"(["ab\"c", "d\u00e9"])";
  JsonScanner scanner(text, 2);
  // write trails the scanner's position in the same buffer. A decoded string is never longer than
  // its escaped source, so each append lands on bytes already read.
  char* write = text.data();
  struct Writer {
    char*& at;
    void append(const char* bytes, std::size_t size) {
      std::memmove(at, bytes, size);
      at += size;
    }
  } writer{write};
  ASSERT_TRUE(scanner.start());
  ASSERT_TRUE(scanner.readArray([&] { return scanner.readString(writer); }));
  ASSERT_TRUE(scanner.finish());
  EXPECT_EQ(std::string(text.data(), write), "ab\"cd\xC3\xA9");
}

}  // namespace
}  // namespace mevaro
