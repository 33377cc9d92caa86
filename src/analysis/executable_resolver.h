#pragma once

// Finds the executable of a command-line AI tool. The bridge is usually started by the
// desktop session rather than from a shell, so its search path often lacks the directories
// these tools install into; well-known install locations are therefore tried before PATH.
//
// Install locations on this system, in order (H is the home directory):
//   claude: H/.local/bin/claude, /home/linuxbrew/.linuxbrew/bin/claude, /usr/local/bin/claude
//   agy:    H/.local/bin/agy,    /home/linuxbrew/.linuxbrew/bin/agy,    /usr/local/bin/agy
//   codex:  /home/linuxbrew/.linuxbrew/bin/codex, /usr/local/bin/codex, H/.local/bin/codex
// H/.local/bin is where the tools' own installers put them, /usr/local/bin is where a global
// npm install with the system's Node puts them, and /home/linuxbrew/.linuxbrew/bin is the
// Homebrew prefix on Linux. Codex's home location comes last, as its installers favour the
// other two. The macOS builds of the bridge also look inside the ChatGPT application, which
// has no counterpart here.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "analysis/analysis_tool.h"

namespace mevaro {

// True when `path` names a regular file (links followed) that the current user may execute.
bool isExecutableFile(const std::filesystem::path& path);

namespace AnalysisExecutableResolver {

// With a configured path (white space and line breaks trimmed; relative paths taken from the
// current directory; "." and ".." removed): that path when it is an executable file, else
// nothing, and the candidates are not consulted. Without one: the first candidate that is an
// executable file, or nothing.
std::optional<std::filesystem::path> resolve(AnalysisTool tool, std::string_view configuredPath);

// Every place the tool's executable is looked for, in order and without duplicates: the
// install locations above, then <dir>/<raw value> for each non-empty entry of $PATH. Paths
// are not expanded, resolved or tested. Empty for any tool other than claude, codex and agy.
std::vector<std::filesystem::path> candidates(AnalysisTool tool);

}  // namespace AnalysisExecutableResolver

}  // namespace mevaro
