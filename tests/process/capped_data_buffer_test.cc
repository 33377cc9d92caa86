/*
 * Checks CappedDataBuffer, which keeps at most `limit` bytes of everything appended: the first
 * bytes with head retention, the latest with tail retention. A table covers overflow across
 * appends, a single oversized append, zero and negative limits and empty appends; a long run of
 * small appends then checks that tail retention stays exact.
 */
#include "process/capped_data_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mevaro {
namespace {

using Retention = CappedDataBuffer::Retention;

TEST(CappedDataBufferTest, KeepsHeadOrTailAcrossAppends) {
  static const struct {
    const char* name;
    std::int64_t limit;
    Retention retention;
    std::vector<std::string> appends;
    std::string expected;
  } kCases[] = {
      {"head 6+6 keeps the first 10", 10, Retention::head, {"abcdef", "ghijkl"}, "abcdefghij"},
      {"tail 6+6 keeps the last 10", 10, Retention::tail, {"abcdef", "ghijkl"}, "cdefghijkl"},
      {"head discards once full", 3, Retention::head, {"abc", "d", "efg"}, "abc"},
      {"tail with one append over the limit", 3, Retention::tail, {"abcdefg"}, "efg"},
      {"tail exactly at the limit", 4, Retention::tail, {"ab", "cd"}, "abcd"},
      {"empty input changes nothing", 4, Retention::tail, {"ab", "", "c"}, "abc"},
      {"limit 0 keeps nothing", 0, Retention::tail, {"abc"}, ""},
      {"negative limit keeps nothing", -5, Retention::head, {"abc"}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Example: limit 10, tail, appends "abcdef" and "ghijkl" make 12 bytes, so the two oldest,
    // "ab", go, leaving "cdefghijkl".
    CappedDataBuffer buffer(c.limit, c.retention);
    for (const std::string& bytes : c.appends) buffer.append(bytes);
    EXPECT_EQ(buffer.data(), c.expected);
  }
}

// Many small appends make the tail buffer drop and compact its prefix repeatedly; what it
// holds must always be exactly the last `limit` bytes of everything appended.
TEST(CappedDataBufferTest, TailStaysExactThroughRepeatedCompaction) {
  CappedDataBuffer buffer(1000, Retention::tail);
  std::string all;
  for (int i = 0; i < 5000; ++i) {
    // Pieces of 1 to 7 bytes with a letter that changes with i, so a byte misplaced during
    // compaction alters the content, not just the length.
    const std::string piece(static_cast<std::size_t>(i % 7 + 1), static_cast<char>('a' + i % 26));
    buffer.append(piece);
    all += piece;
    if (i % 97 == 0) {
      // Checked on every 97th append, starting before the total first reaches 1000 bytes, when
      // everything appended is expected.
      ASSERT_EQ(buffer.data(), all.substr(all.size() > 1000 ? all.size() - 1000 : 0));
    }
  }
  EXPECT_EQ(buffer.data(), all.substr(all.size() - 1000));
}

}  // namespace
}  // namespace mevaro
