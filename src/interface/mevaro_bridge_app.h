#pragma once

// The application shell without its toolkit: it keeps the tray icon and the menu in step
// with the model, carries out what the menu's items ask for, and guards Quit while analyses
// run. The toolkit's services are given; the shell in src/app/ provides Qt's, tests provide
// recording fakes.
//
// Threads: main thread only. The model, the services and the updates must outlive the app.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "interface/app_updates.h"
#include "interface/bridge_menu.h"
#include "interface/local_command_settings.h"
#include "interface/status_icon.h"
#include "interface/toolkit.h"
#include "model/bridge_model.h"

namespace mevaro {

struct ToolkitServices {
  MenuBarItem& menuBarItem;
  ModalAlerts& alerts;
  Application& application;
  Pasteboard& pasteboard;
  FileChooser& fileChooser;
  LocalCommandWindowMaking& windows;
  // Draws the tray's image; without one the tray keeps the image it has.
  DrawnImageMaking* images = nullptr;
};

class MevaroBridgeApp final : public BridgeMenuCommands {
 public:
  // `updateHost`: the host About names and links to; empty is the build's.
  MevaroBridgeApp(std::shared_ptr<BridgeModel> model, ToolkitServices services, AppUpdates& updates,
                  std::string updateHost = {});
  ~MevaroBridgeApp() override;
  MevaroBridgeApp(const MevaroBridgeApp&) = delete;
  MevaroBridgeApp& operator=(const MevaroBridgeApp&) = delete;

  // Shows the icon and the menu, follows every change of the model and the updates from now
  // on, and starts the model (a retry starts it again by itself).
  void launch();

  // BridgeMenuCommands
  // The toolkit's About panel: what the bridge does, where it listens, the update host.
  void showAbout() override;
  void retryStart() override;
  void copySignInCommand(const BridgeToolStatus& status) override;
  void showLocalCommandWindow() override;
  void refreshTools() override;
  void chooseToolProgram(AnalysisTool tool) override;
  void forgetToolProgram(AnalysisTool tool) override;
  void setLaunchAtLogin(bool enabled) override;
  // "Mevaro can't see the bridge" with `message` (the model's descriptor error).
  void showDescriptorProblem(const std::string& message) override;
  // With analyses running, asks first; then shuts the model down and ends the application.
  void quit() override;

  LocalCommandWindowController& localCommandWindow() { return localCommandWindow_; }

 private:
  void redraw();

  std::shared_ptr<BridgeModel> model_;
  ToolkitServices services_;
  AppUpdates& updates_;
  std::string updateHost_;
  LocalCommandWindowController localCommandWindow_;
  std::optional<BridgeStatusIcon::ImageCache> images_;
  std::size_t observerKey_ = 0;
  bool observing_ = false;
};

}  // namespace mevaro
