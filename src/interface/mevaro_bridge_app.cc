/*
 * Ties the model, the update checker and the toolkit services into the menu-bar app. launch
 * subscribes redraw to both the model and the updates, draws once, then starts the model. Each
 * redraw rebuilds the icon and the menu from the current state. The menu's actions call back into
 * the methods below, which mostly forward to the model or open a window or an alert.
 */
#include "interface/mevaro_bridge_app.h"

#include <filesystem>
#include <optional>

#include "interface/bridge_dialogs.h"
#include "interface/status_icon.h"
#include "update/https/update_host.h"

namespace mevaro {

MevaroBridgeApp::MevaroBridgeApp(std::shared_ptr<BridgeModel> model, ToolkitServices services,
                                 AppUpdates& updates, std::string updateHost)
    : model_(std::move(model)),
      services_(services),
      updates_(updates),
      updateHost_(updateHost.empty() ? std::string(mevaro::updateHost()) : std::move(updateHost)),
      localCommandWindow_(services.application, services.windows, services.fileChooser) {
  // Without an image service, the label is set with a null image and only its accessibility text.
  if (services.images) images_.emplace(*services.images);
}

MevaroBridgeApp::~MevaroBridgeApp() {
  if (observing_) model_->removeObserver(observerKey_);
  // An empty callback stops the updates from calling redraw on this object after it is gone.
  updates_.onChange({});
}

void MevaroBridgeApp::launch() {
  // The menu is rebuilt on every published change, including a change of the interface
  // language (the model announces one then), so it always speaks the language of the moment.
  observerKey_ = model_->addObserver([this] { redraw(); });
  observing_ = true;
  updates_.onChange([this] { redraw(); });
  redraw();
  model_->start();
}

void MevaroBridgeApp::redraw() {
  // The updates are asked to start on every redraw while the server is listening, not only on the
  // first one.
  if (model_->serverState().kind == BridgeModel::ServerState::Kind::listening) {
    updates_.start(model_);
  }
  const auto state = BridgeStatusIcon::state(*model_);
  services_.menuBarItem.setLabel(images_ ? images_->image(state) : nullptr,
                                 BridgeStatusIcon::accessibilityLabel(state));
  BridgeMenuState menuState = BridgeMenuState::of(*model_);
  menuState.updateSection = updates_.menuSection();
  services_.menuBarItem.setMenu(buildBridgeMenu(menuState, *this));
}

void MevaroBridgeApp::showAbout() {
  // The About credits carry a port only while the server is listening.
  std::optional<std::uint16_t> port;
  if (model_->serverState().kind == BridgeModel::ServerState::Kind::listening) {
    port = model_->serverState().port;
  }
  services_.application.activate();
  services_.application.showAbout(aboutCredits(port, updateHost_));
}

void MevaroBridgeApp::retryStart() { model_->retryStart(); }

void MevaroBridgeApp::copySignInCommand(const BridgeToolStatus& status) {
  if (status.loginCommand) services_.pasteboard.setString(*status.loginCommand);
}

void MevaroBridgeApp::showLocalCommandWindow() { localCommandWindow_.show(model_); }

void MevaroBridgeApp::refreshTools() { model_->checkToolsAgain(); }

void MevaroBridgeApp::chooseToolProgram(AnalysisTool tool) {
  // Starts beside the program chosen before, if any.
  std::optional<std::filesystem::path> start;
  const auto& chosen = model_->chosenPrograms();
  if (auto found = chosen.find(tool); found != chosen.end() && found->second.front() == '/') {
    start = std::filesystem::path(found->second).parent_path();
  }
  services_.application.activate();
  if (auto path = services_.fileChooser.chooseFile(start)) {
    model_->chooseProgram(tool, path->string());
  }
}

void MevaroBridgeApp::forgetToolProgram(AnalysisTool tool) { model_->forgetProgram(tool); }

void MevaroBridgeApp::setLaunchAtLogin(bool enabled) { model_->setLaunchAtLogin(enabled); }

void MevaroBridgeApp::showDescriptorProblem(const std::string& message) {
  services_.application.activate();
  services_.alerts.run(descriptorProblemAlert(message));
}

void MevaroBridgeApp::quit() {
  if (!model_->workingTasks().empty()) {
    services_.application.activate();
    const std::size_t chosen = services_.alerts.run(quitAlert(model_->workingTasks().front().tool));
    // Only the alert's first choice (index 0) goes on to quit; any other choice leaves the tasks
    // and the app running.
    if (chosen != 0) return;
  }
  model_->shutDown();
  services_.application.terminate();
}

}  // namespace mevaro
