/*
 * Keeps one chosen program path per tool in a UserDefaults domain, keyed by the tool's raw value.
 * Each read, write or removal goes straight to the domain, so nothing is cached between calls.
 */
#include "bridge/chosen_tool_programs.h"

#include "bridge/request_handler.h"
#include "platform/text.h"

namespace mevaro {

std::string ChosenToolPrograms::key(AnalysisTool tool) {
  return "BridgeChosenProgram." + std::string(rawValue(tool));
}

std::string ChosenToolPrograms::path(AnalysisTool tool) const {
  return defaults_.string(key(tool)).value_or("");
}

std::map<AnalysisTool, std::string> ChosenToolPrograms::all() const {
  const UserDefaults::Snapshot snapshot = defaults_.snapshot();
  std::map<AnalysisTool, std::string> chosen;
  for (const AnalysisTool tool : BridgeRequestHandler::bridgedTools()) {
    // The local command never appears in the map, even if a key for it was stored.
    if (tool == AnalysisTool::localCommand) continue;
    std::string path = snapshot.string(key(tool)).value_or("");
    if (!path.empty()) chosen.emplace(tool, std::move(path));
  }
  return chosen;
}

void ChosenToolPrograms::choose(AnalysisTool tool, std::string_view path) {
  const std::string trimmed = text::trimWhitespaceAndNewlines(path);
  // A path of only white space clears the choice rather than storing an empty string, which path()
  // would read as no choice anyway.
  if (trimmed.empty()) {
    forget(tool);
    return;
  }
  (void)defaults_.set(key(tool), trimmed);
}

void ChosenToolPrograms::forget(AnalysisTool tool) { (void)defaults_.remove(key(tool)); }

}  // namespace mevaro
