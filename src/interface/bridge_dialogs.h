#pragma once

// The dialogs of the application shell: About, the descriptor problem and the Quit guard,
// as data for the toolkit, with every text in the interface language of the moment. The
// application (MevaroBridgeApp) shows them; the update dialogs are update_dialogs.h.

#include <optional>
#include <string>
#include <string_view>

#include "analysis/analysis_tool.h"
#include "interface/toolkit.h"

namespace mevaro {

// "https://<host>/<language>/bridge.html", where the language is "cs" or "sk" when the
// interface speaks it and "en" otherwise.
std::string downloadPageURL(std::string_view updateHost);

// What the bridge does, where it listens (when `port` is known), and the update host as a
// link to the download page.
AboutCredits aboutCredits(std::optional<std::uint16_t> port, std::string_view updateHost);

// "Mevaro can't see the bridge", the message and the advice to reopen the bridge; one "OK".
Alert descriptorProblemAlert(const std::string& message);

// The question before quitting while `tool` runs an analysis: "Quit" (destructive, without
// Return) and "Cancel" (Escape). Index 0 is Quit.
Alert quitAlert(AnalysisTool tool);

}  // namespace mevaro
