#include "analysis/cli_failure_text.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

#include "platform/text.h"

namespace mevaro {

namespace {

bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

std::u32string firstNonEmptyLine(std::u32string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && !isLineBreak(text[end])) ++end;
    if (end > start) return std::u32string(text.substr(start, end - start));
    start = end + 1;  // CRLF yields an empty piece between CR and LF, which is dropped
  }
  return {};
}

// Compiled once; a RegexPattern may be shared between threads, each call gets a matcher.
const icu::RegexPattern* limitPattern() {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8("\\b(limit|quota|credits?|usage)\\b"), UREGEX_CASE_INSENSITIVE,
        parseError, status));
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
  }();
  return pattern.get();
}

bool mentionsLimit(const std::string& line) {
  const icu::RegexPattern* pattern = limitPattern();
  if (pattern == nullptr) return false;
  const icu::UnicodeString subject = icu::UnicodeString::fromUTF8(line);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
  if (U_FAILURE(status)) return false;
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

}  // namespace

std::string diagnostic(std::string_view standardError) {
  // Deliberately untranslated: these are diagnostics, and the count is all that is kept.
  if (standardError.empty()) {
    return "No diagnostic output. Check the AI tool in Settings, then retry AI analysis.";
  }
  return "The command wrote " + std::to_string(standardError.size()) +
         " bytes to stderr; its content was not persisted.";
}

std::optional<std::string> limitReason(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::u32string line = firstNonEmptyLine(text::toScalars(*text));
  if (line.empty()) return std::nullopt;
  std::string trimmed = text::trimWhitespace(text::fromScalars(line));
  if (trimmed.empty() || text::graphemeCount(trimmed) > 200) return std::nullopt;
  if (!mentionsLimit(trimmed)) return std::nullopt;
  return trimmed;
}

std::string loginCommand(const std::filesystem::path& executable, AnalysisTool tool) {
  std::string command = "'";
  for (const char c : executable.string()) {
    if (c == '\'') {
      command += "'\\''";
    } else {
      command += c;
    }
  }
  command += '\'';
  for (const std::string& word : loginArguments(tool)) {
    command += ' ';
    command += word;
  }
  return command;
}

}  // namespace mevaro
