#pragma once

// The dialogs of the application shell: About, the descriptor problem and the Quit guard,
// as data for the toolkit, with every text in the interface language of the moment.

#include <optional>
#include <string>
#include <string_view>

#include "analysis/analysis_tool.h"
#include "interface/app_updates.h"
#include "interface/toolkit.h"
#include "model/bridge_model.h"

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

// The update seam before the update controller exists: About and the descriptor problem,
// no menu section.
class BridgeDialogs final : public AppUpdates {
 public:
  BridgeDialogs(ModalAlerts& alerts, Application& application, std::string updateHost);
  void start(const std::shared_ptr<BridgeModel>& model) override;
  void showAbout() override;
  void showDescriptorProblem(const std::string& message) override;
  Menu menuSection() override { return {}; }
  void onChange(std::function<void()>) override {}

 private:
  ModalAlerts& alerts_;
  Application& application_;
  std::string updateHost_;
  std::weak_ptr<BridgeModel> model_;
};

}  // namespace mevaro
