#pragma once

// The programs the user chose for Claude Code, Codex and Antigravity when the bridge could
// not find them: one path per tool, kept in the bridge's own user-defaults domain. A chosen
// path takes the place of the search (AnalysisExecutableResolver::resolve with a configured
// path): when it stops naming an executable file the tool is not found, until the user
// forgets it or chooses another.

#include <map>
#include <string>
#include <string_view>

#include "analysis/analysis_tool.h"
#include "platform/user_defaults.h"

namespace mevaro {

class ChosenToolPrograms {
 public:
  // The application passes UserDefaults::standard(), the bridge's own domain.
  explicit ChosenToolPrograms(UserDefaults defaults) : defaults_(std::move(defaults)) {}

  // "BridgeChosenProgram.codex": one key per tool, named by its raw value.
  static std::string key(AnalysisTool tool);

  // The chosen path for `tool`, empty when none is stored (or the key holds another type).
  // Reads the domain afresh; any thread.
  std::string path(AnalysisTool tool) const;

  // Every tool with a chosen path, from one read of the domain.
  std::map<AnalysisTool, std::string> all() const;

  // Stores `path` trimmed of white space and line breaks; an empty path forgets. Failures to
  // write are not reported.
  void choose(AnalysisTool tool, std::string_view path);
  void forget(AnalysisTool tool);

 private:
  UserDefaults defaults_;
};

}  // namespace mevaro
