/*
 * Wraps an ICU RegexPattern compiled once in the constructor from UTF-16; a pattern that fails to
 * compile is dropped, after which foundIn returns false and removingAll returns its input
 * unchanged. Each call converts the UTF-8 subject and makes its own matcher.
 */
#include "platform/text_pattern.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace mevaro {

struct TextPattern::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

icu::UnicodeString fromUTF8(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

}  // namespace

TextPattern::TextPattern(std::u16string_view expression, Case matching)
    : compiled_(std::make_unique<Compiled>()) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  const icu::UnicodeString source(expression.data(), static_cast<int32_t>(expression.size()));
  compiled_->pattern.reset(icu::RegexPattern::compile(
      source, matching == Case::insensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
  // A null pattern marks the failed compile for both methods.
  if (U_FAILURE(status)) compiled_->pattern.reset();
}

TextPattern::~TextPattern() = default;

bool TextPattern::foundIn(std::string_view utf8) const {
  if (!compiled_->pattern) return false;
  const icu::UnicodeString subject = fromUTF8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(subject, status));
  if (U_FAILURE(status) || !matcher) return false;
  // find searches anywhere in the subject, not only for a whole-string match.
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

std::string TextPattern::removingAll(std::string_view utf8) const {
  if (!compiled_->pattern) return std::string(utf8);
  const icu::UnicodeString subject = fromUTF8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(subject, status));
  if (U_FAILURE(status) || !matcher) return std::string(utf8);
  // Replacing each match with an empty string deletes it; any ICU failure, here or in making the
  // matcher, falls back to the original text.
  const icu::UnicodeString stripped = matcher->replaceAll(icu::UnicodeString(), status);
  if (U_FAILURE(status)) return std::string(utf8);
  std::string out;
  stripped.toUTF8String(out);
  return out;
}

}  // namespace mevaro
