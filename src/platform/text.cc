/*
 * Implements the UTF-8 helpers with ICU: nextScalar and trimmed decode with U8_NEXT and map each
 * invalid sequence to U+FFFD. Most functions that build a string run repairUTF8 first, so ICU and
 * the boundary code only see valid UTF-8. Grapheme boundaries skip ICU for all-ASCII text, and the
 * ascii helpers and splitDroppingEmpty work on raw bytes without decoding.
 */
#include "platform/text.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace mevaro::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUTF8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, encodeUTF8(c, bytes));
}

// Decodes one scalar at `offset`, advancing it; invalid sequences give U+FFFD.
char32_t nextScalar(std::string_view s, std::size_t& offset) {
  // U8_NEXT reads one sequence from index i, moves i past it and sets c negative when the bytes
  // are invalid.
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  auto i = static_cast<int32_t>(offset);
  UChar32 c = 0;
  U8_NEXT(bytes, i, length, c);
  offset = static_cast<std::size_t>(i);
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

// Looks only at the two ends, so trimming a long text costs what its ends hold.
template <typename Predicate>
std::string_view trimmed(std::string_view s, Predicate inSet) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  // Front: advance past each scalar in the set; an invalid sequence counts as U+FFFD, which
  // neither set used here holds, so it stops the trim.
  while (begin < length) {
    int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (!inSet(c < 0 ? kReplacement : static_cast<char32_t>(c))) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    // Step back over at most three continuation bytes, then decode forward; a sequence
    // that does not end exactly at `end` is invalid and its last byte stands alone.
    int32_t previous = end - 1;
    // Example: for "x" then E2 80 AF (U+202F, a Zs space), end 4 steps back to the lead byte at 1,
    // which decodes to exactly 4, so the space is trimmed and end becomes 1; `previous > begin`
    // keeps the walk out of bytes the front loop already passed.
    while (previous > begin && end - previous < 4 && (bytes[previous] & 0xC0) == 0x80) {
      --previous;
    }
    int32_t next = previous;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (next != end) {
      previous = end - 1;
      c = -1;
    }
    if (!inSet(c < 0 ? kReplacement : static_cast<char32_t>(c))) break;
    end = previous;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

// The length follows the scalar's range; U+00E9 is below 0x800, so it becomes 0xC0 | 0x03 = C3 and
// 0x80 | 0x29 = A9.
std::size_t encodeUTF8(char32_t c, char (&bytes)[4]) {
  if (c < 0x80) {
    bytes[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<char>(0xF0 | (c >> 18));
  bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

std::string repairUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[offset]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      ++offset;
      continue;
    }
    const std::size_t start = offset;
    const char32_t c = nextScalar(bytes, offset);
    // A result of U+FFFD is either a real EF BF BD, copied as is, or an invalid sequence, which
    // gets one replacement; for C3 28 the C3 alone is invalid, so the output is EF BF BD then 28.
    if (c == kReplacement && !(offset - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD")) {
      appendUTF8(out, kReplacement);
    } else {
      out.append(bytes.substr(start, offset - start));
    }
  }
  return out;
}

bool isWhitespace(char32_t c) {
  // Tab is named on its own because ICU classes it as a control character, not Zs.
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isWhitespaceOrNewline(char32_t c) {
  // U+0009 to U+000D and U+0085 are tested directly because ICU gives them the control category,
  // not a separator one.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isControl(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool isUnicodeWhitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string_view whitespaceTrimmedView(std::string_view s) { return trimmed(s, isWhitespace); }

std::string_view whitespaceAndNewlinesTrimmedView(std::string_view s) {
  return trimmed(s, isWhitespaceOrNewline);
}

// The view keeps the raw bytes; repairing afterwards turns any invalid sequence left inside into
// U+FFFD.
std::string trimWhitespace(std::string_view s) { return repairUTF8(whitespaceTrimmedView(s)); }

std::string trimWhitespaceAndNewlines(std::string_view s) {
  return repairUTF8(whitespaceAndNewlinesTrimmedView(s));
}

std::u32string collapsingUnicodeWhitespace(std::u32string_view scalars) {
  std::u32string out;
  out.reserve(scalars.size());
  bool pendingSpace = false;
  for (const char32_t c : scalars) {
    if (isUnicodeWhitespace(c)) {
      // A space is pending only after some output, so a leading run vanishes and a trailing run is
      // never flushed: "  a \n b " gives "a b".
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out.push_back(U' ');
    pendingSpace = false;
    out.push_back(c);
  }
  return out;
}

std::u32string toScalars(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  std::size_t offset = 0;
  while (offset < utf8.size()) out.push_back(nextScalar(utf8, offset));
  return out;
}

std::string fromScalars(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) appendUTF8(out, c);
  return out;
}

std::vector<std::size_t> graphemeBoundaries(std::string_view utf8) {
  std::vector<std::size_t> boundaries{0};
  // In ASCII text every character is a cluster of its own but for CR LF: no ASCII character
  // extends, joins or prepends. Most texts are ASCII, and for them ICU's break rules and the
  // data they load (about a megabyte resident) are not needed.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; })) {
    // Example: "a\r\nb" gives {0, 1, 3, 4}; at i = 2 the CR is followed by LF, so no boundary
    // splits the pair. Empty text gives {0}.
    for (std::size_t i = 1; i <= utf8.size(); ++i) {
      if (i == utf8.size() || utf8[i - 1] != '\r' || utf8[i] != '\n') boundaries.push_back(i);
    }
    return boundaries;
  }
  UErrorCode status = U_ZERO_ERROR;
  // UText reads the UTF-8 bytes in place, so the iterator's boundaries are byte offsets into
  // `utf8`.
  UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status) && it) {
    it->setText(text, status);
    for (int32_t b = it->next(); U_SUCCESS(status) && b != icu::BreakIterator::DONE;
         b = it->next()) {
      boundaries.push_back(static_cast<std::size_t>(b));
    }
  }
  utext_close(text);
  // Should ICU fail, every byte counts as a cluster of its own.
  if (boundaries.back() != utf8.size()) {
    boundaries.assign(1, 0);
    for (std::size_t i = 1; i <= utf8.size(); ++i) boundaries.push_back(i);
  }
  return boundaries;
}

std::size_t graphemeCount(std::string_view utf8) {
  // The leading 0 ends no cluster, hence the minus one; counting on repaired text makes each
  // invalid sequence count as U+FFFD.
  return graphemeBoundaries(repairUTF8(utf8)).size() - 1;
}

std::string graphemePrefix(std::string_view utf8, std::size_t count) {
  const std::string repaired = repairUTF8(utf8);
  const std::vector<std::size_t> boundaries = graphemeBoundaries(repaired);
  // Entry `count` is the end of the count-th cluster; min clamps it to the last entry, so count 0
  // gives "" and a large count gives the whole repaired text.
  return repaired.substr(0, boundaries[std::min(count, boundaries.size() - 1)]);
}

std::string upper(std::string_view utf8) {
  const std::string repaired = repairUTF8(utf8);
  std::string out;
  icu::UnicodeString::fromUTF8(repaired).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string lower(std::string_view utf8) {
  const std::string repaired = repairUTF8(utf8);
  std::string out;
  icu::UnicodeString::fromUTF8(repaired).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  // Only bytes A to Z change; every byte of a multi-byte sequence is 0x80 or above, so non-ASCII
  // text passes through intact.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::vector<std::string_view> splitDroppingEmpty(std::string_view s, char separator,
                                                 std::size_t maxPieces) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (true) {
    while (i < s.size() && s[i] == separator) ++i;
    if (i >= s.size()) break;
    // Example: "a,,b,c" with ',' and maxPieces 2 yields "a", then skips ",," and, as the next
    // piece is the last allowed, keeps "b,c" whole.
    if (maxPieces != 0 && pieces.size() + 1 == maxPieces) {
      pieces.push_back(s.substr(i));
      break;
    }
    const std::size_t end = s.find(separator, i);
    pieces.push_back(s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
    if (end == std::string_view::npos) break;
    i = end;
  }
  return pieces;
}

}  // namespace mevaro::text
