/*
 * Builds the few texts a failed tool run may carry: a diagnostic made only from the size of
 * standard error, at most one short line that mentions a limit, and a quoted sign-in command line.
 */
#include "analysis/cli_failure_text.h"

#include "platform/line_breaks.h"
#include "platform/text.h"
#include "platform/text_pattern.h"

namespace mevaro {

namespace {

// Compiled once; word boundaries mean "Usage limit reached" matches but "limitless" does not.
bool mentionsLimit(const std::string& line) {
  static const TextPattern pattern(u"\\b(limit|quota|credits?|usage)\\b",
                                   TextPattern::Case::insensitive);
  return pattern.foundIn(line);
}

}  // namespace

std::string diagnostic(std::string_view standardError) {
  // Deliberately untranslated: these are diagnostics, and the count is all that is kept.
  if (standardError.empty()) {
    return "No diagnostic output. Check the AI tool in Settings, then retry AI analysis.";
  }
  // For example, 512 bytes of standard error give "The command wrote 512 bytes to stderr; its
  // content was not persisted."
  return "The command wrote " + std::to_string(standardError.size()) +
         " bytes to stderr; its content was not persisted.";
}

std::optional<std::string> limitReason(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  // Only the first non-empty line is ever considered.
  std::string_view line;
  for (const std::string_view piece : splitAtLineBreaks(*text)) {
    if (!piece.empty()) {
      line = piece;
      break;
    }
  }
  if (line.empty()) return std::nullopt;
  std::string trimmed = text::trimWhitespace(line);
  // A line of 201 user-perceived characters is dropped, even if it mentions a limit.
  if (trimmed.empty() || text::graphemeCount(trimmed) > 200) return std::nullopt;
  if (!mentionsLimit(trimmed)) return std::nullopt;
  return trimmed;
}

std::string loginCommand(const std::filesystem::path& executable, AnalysisTool tool) {
  // Single-quote escaping: a path /a/it's becomes '/a/it'\''s', which a POSIX shell reads back as
  // the same path.
  std::string command = "'";
  for (const char c : executable.string()) {
    if (c == '\'') {
      command += "'\\''";
    } else {
      command += c;
    }
  }
  command += '\'';
  // The sign-in words are appended without quoting.
  for (const std::string& word : loginArguments(tool)) {
    command += ' ';
    command += word;
  }
  return command;
}

}  // namespace mevaro
