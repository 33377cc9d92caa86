/*
 * Tests the text helpers: trimming against two white-space sets, collapsing white-space runs,
 * UTF-8 repair, grapheme counting, cutting and boundary finding, splitting and case conversion.
 * One test builds its expected boundaries with ICU's character break iterator, so the helpers' own
 * ASCII path is compared with ICU on every pair of ASCII characters.
 */
#include "platform/text.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

namespace mevaro::text {
namespace {

TEST(TextTest, TrimsTheTwoWhiteSpaceSets) {
  static const struct {
    const char* name;
    const char* input;
    const char* whitespace;
    // Expected result of trimWhitespace, which, unlike trimWhitespaceAndNewlines, keeps line
    // breaks, as the line feed and next line rows show.
    const char* whitespaceAndNewlines;
  } kCases[] = {
      {"spaces and tabs", " \t a b \t", "a b", "a b"},
      {"no-break space is Zs", "\xC2\xA0x\xC2\xA0", "x", "x"},
      {"line feed is not white space", "\nx\n", "\nx\n", "x"},
      {"next line and line separator", "\xC2\x85x\xE2\x80\xA8", "\xC2\x85x\xE2\x80\xA8", "x"},
      {"only spaces", "   ", "", ""},
      {"empty", "", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trimWhitespace(c.input), c.whitespace);
    EXPECT_EQ(trimWhitespaceAndNewlines(c.input), c.whitespaceAndNewlines);
  }
}

TEST(TextTest, CollapsesEveryRunOfUnicodeWhiteSpaceToOneSpace) {
  static const struct {
    const char* name;
    const char* input;
    const char* collapsed;
  } kCases[] = {
      {"runs inside, none at the ends", " \t a \n\r\n b  c \n", "a b c"},
      {"no-break space, ideographic space, line separator",
       "a\xC2\xA0\xE3\x80\x80"
       "b\xE2\x80\xA8",
       "a b"},
      {"zero-width space is not white space",
       "a\xE2\x80\x8B"
       "b",
       "a\xE2\x80\x8B"
       "b"},
      {"only white space", " \n\t ", ""},
      {"empty", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The collapse goes through scalars, so it works on code points rather than bytes; runs at
    // either end are dropped instead of turned into a space.
    EXPECT_EQ(fromScalars(collapsingUnicodeWhitespace(toScalars(c.input))), c.collapsed);
  }
}

TEST(TextTest, RepairsInvalidUTF8) {
  EXPECT_EQ(repairUTF8("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated multibyte sequence at the end becomes one replacement sequence, not one per byte.
  EXPECT_EQ(repairUTF8("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_EQ(repairUTF8("\xC3\xA9\xEF\xBF\xBD"), "\xC3\xA9\xEF\xBF\xBD");
}

TEST(TextTest, CountsAndCutsGraphemeClusters) {
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // man ZWJ woman
  // The joined pair counts as one cluster, so the count is 1 + 2 = 3.
  EXPECT_EQ(graphemeCount(family + "ab"), 3u);
  EXPECT_EQ(graphemePrefix(family + "ab", 1), family);
  // A combining mark stays with its base letter, so the one-cluster prefix keeps all three bytes.
  EXPECT_EQ(graphemePrefix("e\xCC\x81x", 1), "e\xCC\x81");
}

// ASCII text is split without ICU; it must split exactly where ICU's rules do, for every pair
// of neighbouring characters (controls and CR LF included).
TEST(TextTest, ASCIIClustersAreICUClusters) {
  std::string text;
  // Lays all 128 × 128 = 16384 ordered pairs end to end, so every neighbour combination appears,
  // including across pair borders.
  for (int a = 0; a < 128; ++a) {
    for (int b = 0; b < 128; ++b) {
      text.push_back(static_cast<char>(a));
      text.push_back(static_cast<char>(b));
    }
  }
  std::vector<std::size_t> expected{0};
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  ASSERT_TRUE(U_SUCCESS(status));
  it->setText(utext, status);
  for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
    expected.push_back(static_cast<std::size_t>(b));
  }
  utext_close(utext);
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(graphemeBoundaries(text), expected);
}

TEST(TextTest, SplitsDroppingEmptyPieces) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(splitDroppingEmpty("  a  b ", ' '), (V{"a", "b"}));
  // With a limit of 2 the last piece keeps the rest of the text verbatim, trailing spaces
  // included.
  EXPECT_EQ(splitDroppingEmpty("bearer   abc  ", ' ', 2), (V{"bearer", "abc  "}));
  EXPECT_EQ(splitDroppingEmpty("?a?b", '?', 2), (V{"a", "b"}));
  EXPECT_EQ(splitDroppingEmpty("?", '?', 2), V{});
  EXPECT_EQ(splitDroppingEmpty("", ':'), V{});
}

TEST(TextTest, ConvertsCase) {
  EXPECT_EQ(upper("get"), "GET");
  EXPECT_EQ(lower("Content-LENGTH"), "content-length");
  EXPECT_EQ(asciiUpper("gEt\xC3\xA9"), "GET\xC3\xA9");
}

}  // namespace
}  // namespace mevaro::text
