#pragma once

// Finds the executable of a command-line AI tool. The bridge is usually started by the
// desktop session rather than from a shell, so its search path often lacks the directories
// these tools install into; the places Linux installers put them (tool_install_places.h) are
// therefore tried before PATH.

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

// Every place the tool's executable is looked for, in order and without duplicates: <folder>/
// <raw value> for each folder of ToolInstallPlaces::folders(tool), then for each non-empty
// entry of $PATH, then for each directory of the login shell's PATH as last read
// (LoginShellSearchPath::directories()). Paths are not resolved through links or tested, except
// where the install places depend on what exists. Empty for any tool other than claude, codex and
// agy.
std::vector<std::filesystem::path> candidates(AnalysisTool tool);

// The folders put in front of PATH when `executable` is probed or run, so a launcher such as
// `#!/usr/bin/env node` finds the interpreter its installer put beside it: the executable's
// folder, the folder it really lives in (links followed; left out when it cannot be
// resolved), then ToolInstallPlaces::helperFolders of its folder. In order, without
// duplicates.
std::vector<std::filesystem::path> searchPathFront(const std::filesystem::path& executable);

}  // namespace AnalysisExecutableResolver

}  // namespace mevaro
