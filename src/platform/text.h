#pragma once

// Unicode text rules shared by the parsers and validators, on top of ICU. All strings are
// UTF-8; invalid sequences are treated as U+FFFD wherever a function inspects characters.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mevaro::text {

// Replaces every invalid UTF-8 sequence with U+FFFD. Valid input is returned unchanged.
std::string repairUTF8(std::string_view bytes);

// Writes the UTF-8 encoding of the scalar `c` to `bytes` and returns how many it took (1 to 4).
std::size_t encodeUTF8(char32_t c, char (&bytes)[4]);

// "White space": general category Zs plus CHARACTER TABULATION (U+0009). Line breaks are
// not white space.
bool isWhitespace(char32_t c);
// "White space and line breaks": Zs, Zl, Zp, U+0009 to U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t c);
// "Control characters": general categories Cc and Cf.
bool isControl(char32_t c);
// Any character Unicode classes as white space (u_isUWhiteSpace), line breaks included.
bool isUnicodeWhitespace(char32_t c);

// Every run of isUnicodeWhitespace characters as one space, none at either end.
std::u32string collapsingUnicodeWhitespace(std::u32string_view scalars);

// Removes characters of the set from both ends; the result is repaired UTF-8.
std::string trimWhitespace(std::string_view s);
std::string trimWhitespaceAndNewlines(std::string_view s);
// The same trim as a view into `s`, its bytes as they are. Only the two ends are decoded, so
// a long text costs what its ends hold.
std::string_view whitespaceTrimmedView(std::string_view s);
std::string_view whitespaceAndNewlinesTrimmedView(std::string_view s);

// Decodes UTF-8 into scalars (invalid sequences become U+FFFD) and encodes back.
std::u32string toScalars(std::string_view utf8);
std::string fromScalars(std::u32string_view scalars);

// Byte offsets of the ends of the extended grapheme clusters of `utf8`, after a leading 0,
// so the last entry is utf8.size().
std::vector<std::size_t> graphemeBoundaries(std::string_view utf8);
// Number of extended grapheme clusters.
std::size_t graphemeCount(std::string_view utf8);
// The first `count` extended grapheme clusters.
std::string graphemePrefix(std::string_view utf8, std::size_t count);

// Full Unicode case conversion in the root locale ("ß" becomes "SS").
std::string upper(std::string_view utf8);
std::string lower(std::string_view utf8);

// ASCII-only case conversion.
std::string asciiLower(std::string_view s);
std::string asciiUpper(std::string_view s);

// Splits at `separator`, dropping empty pieces, into at most `maxPieces` pieces (0 = no
// limit); the last piece keeps the rest of the text after the preceding separator run.
std::vector<std::string_view> splitDroppingEmpty(std::string_view s, char separator,
                                                 std::size_t maxPieces = 0);

}  // namespace mevaro::text
