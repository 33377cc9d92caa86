#include "bridge/json_scanner.h"

#include <locale.h>

#include <cmath>
#include <string>

#include <simdjson.h>

#include "platform/hex.h"
#include "platform/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mevaro {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isSpecialInString(char c) {
  return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

// Whether the number in [begin, end) (valid JSON grammar) is within a double's range. Read
// in the C locale, whatever the process's locale says the decimal point is.
bool fitsInDouble(const char* begin, const char* end) {
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string number(begin, end);
  return std::isfinite(::strtod_l(number.c_str(), nullptr, cLocale));
}

}  // namespace

bool JsonScanner::start() {
  const auto size = static_cast<std::size_t>(end_ - p_);
  // simdjson's UTF-8 check alone: its document reader indexes every structural byte first,
  // four bytes each, which a body of nothing but brackets would multiply by four. Only the
  // bytes before a NUL count; NUL is valid UTF-8 itself, so valid text needs no search for it.
  if (!simdjson::validate_utf8(p_, size)) {
    const void* nul = std::memchr(p_, '\0', size);
    const char* const checkedEnd = nul != nullptr ? static_cast<const char*>(nul) : end_;
    if (!simdjson::validate_utf8(p_, static_cast<std::size_t>(checkedEnd - p_))) {
      return malformed();
    }
  }
  if (std::string_view(p_, size).starts_with(kByteOrderMark)) p_ += kByteOrderMark.size();
  skipWhitespace();
  return true;
}

bool JsonScanner::finish() {
  skipWhitespace();
  if (p_ == end_ || *p_ == '\0') return true;
  return malformed();
}

bool JsonScanner::skipValue() {
  if (p_ == end_) return malformed();
  switch (*p_) {
    case '{': {
      auto member = [this](const std::optional<std::string_view>&) { return skipValue(); };
      return readMembers<false>(member);
    }
    case '[':
      return readArray([this] { return skipValue(); });
    case '"': {
      NoText ignored;
      return readString(ignored);
    }
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    default:
      return skipNumber();
  }
}

bool JsonScanner::literal(std::string_view word) {
  if (!std::string_view(p_, static_cast<std::size_t>(end_ - p_)).starts_with(word)) {
    return malformed();
  }
  p_ += word.size();
  return true;
}

bool JsonScanner::skipDigits() {
  if (p_ == end_ || !isDigit(*p_)) return malformed();
  while (p_ < end_ && isDigit(*p_)) ++p_;
  return true;
}

bool JsonScanner::skipNumber() {
  const char* const begin = p_;
  if (at('-')) ++p_;
  if (at('0')) {
    ++p_;
  } else if (!skipDigits()) {
    return false;
  }
  const auto integerDigits = p_ - begin;
  bool exponent = false;
  if (at('.')) {
    ++p_;
    if (!skipDigits()) return false;
  }
  if (at('e') || at('E')) {
    exponent = true;
    ++p_;
    if (at('+') || at('-')) ++p_;
    if (!skipDigits()) return false;
  }
  // Without an exponent, only an integer part of more than 308 digits can pass the largest
  // double, so the costly conversion runs only for those and for exponents.
  if ((exponent || integerDigits > 308) && !fitsInDouble(begin, p_)) return malformed();
  return true;
}

std::size_t JsonScanner::readEscape(char (&decoded)[4]) {
  if (p_ == end_) return 0;
  switch (*p_++) {
    case '"':
      decoded[0] = '"';
      return 1;
    case '\\':
      decoded[0] = '\\';
      return 1;
    case '/':
      decoded[0] = '/';
      return 1;
    case 'b':
      decoded[0] = '\b';
      return 1;
    case 'f':
      decoded[0] = '\f';
      return 1;
    case 'n':
      decoded[0] = '\n';
      return 1;
    case 'r':
      decoded[0] = '\r';
      return 1;
    case 't':
      decoded[0] = '\t';
      return 1;
    case 'u': {
      char32_t c = 0;
      if (!readHex4(c)) return 0;
      if (c >= 0xDC00 && c <= 0xDFFF) return 0;  // a low surrogate without a high one
      if (c >= 0xD800 && c <= 0xDBFF) {
        // A high surrogate must be followed at once by an escaped low one.
        char32_t low = 0;
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return 0;
        p_ += 2;
        if (!readHex4(low) || low < 0xDC00 || low > 0xDFFF) return 0;
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      }
      return text::encodeUTF8(c, decoded);
    }
    default:
      return 0;
  }
}

bool JsonScanner::readHex4(char32_t& value) {
  if (end_ - p_ < 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hexDigitValue(*p_++);
    if (digit < 0) return false;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  return true;
}

// A prompt is one long string, so this loop is where a large body spends its time: sixteen
// bytes at a step.
const char* JsonScanner::findSpecialInString(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A byte is at most 0x1F when the unsigned minimum with 0x1F leaves it unchanged.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes);
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && !isSpecialInString(*p)) ++p;
  return p;
}

}  // namespace mevaro
