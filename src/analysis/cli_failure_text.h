#pragma once

// The only texts a failed tool run may carry besides fixed sentences and numbers. None of
// them ever contains the content of a tool's standard error or a prompt.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/analysis_tool.h"

namespace mevaro {

// The message of a failed run, built from the size of its standard error only:
// "No diagnostic output. Check the AI tool in Settings, then retry AI analysis." when it is
// empty, else "The command wrote <n> bytes to stderr; its content was not persisted.".
// Both texts are English in every interface language.
std::string diagnostic(std::string_view standardError);

// The first non-empty line of `text` (lines end at LF, VT, FF, CR, CRLF, U+0085, U+2028 and
// U+2029), trimmed of spaces and tabs, when it has at most 200 user-perceived characters
// and mentions a limit, a quota, credits or usage as a whole word (any letter case).
// Nothing otherwise; later lines are never considered.
std::optional<std::string> limitReason(std::optional<std::string_view> text);

// A shell command line that signs in to `tool`: the executable path in single quotes (each
// single quote inside written as '\''), then the tool's sign-in words, each after a space.
std::string loginCommand(const std::filesystem::path& executable, AnalysisTool tool);

}  // namespace mevaro
