/*
 * Turns the model's state into a console status line and writes it whenever it changes:
 * consoleLine picks the line, and ConsoleReporter asks for it once at construction and again on
 * every model notification.
 */
#include "interface/console_line.h"

#include "analysis/analysis_tool.h"
#include "interface/display_text.h"
#include "model/bridge_model_error.h"
#include "platform/localization.h"

namespace mevaro {

std::optional<std::string> consoleLine(const BridgeModel& model) {
  using Kind = BridgeModel::ServerState::Kind;
  const auto& server = model.serverState();
  if (server.kind == Kind::failed) {
    return localized(MEVARO_TEXT("Mevaro CLI Bridge did not start: {1}"),
                     {displayText(server.message, 0)});
  }
  // No line while the server starts, while tools are being refreshed, or before anything is
  // published, unless publishing already failed, which is reported at once.
  if (server.kind == Kind::starting || model.isRefreshingTools() ||
      (!model.hasPublished() && !model.descriptorError())) {
    return std::nullopt;
  }
  const std::string port = std::to_string(server.port);
  if (model.descriptorError()) {
    return localized(MEVARO_TEXT("Mevaro CLI Bridge listens on 127.0.0.1:{1}. {2}"),
                     {port, displayText(userMessage(*model.descriptorError()), 0)});
  }
  const auto& file = model.descriptors().fileURL();
  const std::string where = displayText(file ? file->string() : std::string(), 0);
  std::string tools;
  for (const auto& status : model.toolStatuses()) {
    if (!status.isUsable()) continue;
    if (!tools.empty()) tools += ", ";
    tools += displayName(status.tool);
  }
  // Only usable tools are listed, joined by ", "; with none, the line says no tool is ready.
  if (tools.empty()) {
    return localized(
        MEVARO_TEXT("Mevaro CLI Bridge listens on 127.0.0.1:{1} and is described in {2}. No AI "
                    "tool is ready."),
        {port, where});
  }
  return localized(
      MEVARO_TEXT(
          "Mevaro CLI Bridge listens on 127.0.0.1:{1} and is described in {2}. Ready: {3}."),
      {port, where, tools});
}

ConsoleReporter::ConsoleReporter(BridgeModel& model, std::function<void(const std::string&)> write)
    : model_(model), write_(std::move(write)) {
  observerKey_ = model_.addObserver([this] { update(); });
  update();
}

// The observer captures this, so it is removed before the reporter goes away.
ConsoleReporter::~ConsoleReporter() { model_.removeObserver(observerKey_); }

void ConsoleReporter::update() {
  auto line = consoleLine(model_);
  // An absent line leaves last_ alone, so the same line coming back after a quiet spell is not
  // written twice.
  if (!line || line == last_) return;
  last_ = line;
  write_(*line);
}

}  // namespace mevaro
