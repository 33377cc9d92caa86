#pragma once

// The bridge's menu, computed from the model's published state: every line, its order, its
// condition and what choosing it does. The menu holds no state of its own; it is built
// afresh on every change, with every text looked up in the interface language of that
// moment.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/active_tasks.h"
#include "bridge/tool_running.h"
#include "interface/menu.h"
#include "model/bridge_model.h"

namespace mevaro {

// What the menu's items do; implemented by the application (MevaroBridgeApp), recorded by
// tests.
class BridgeMenuCommands {
 public:
  virtual ~BridgeMenuCommands() = default;
  virtual void showAbout() = 0;
  virtual void retryStart() = 0;
  // Puts the tool's sign-in command on the clipboard; the bridge never runs it itself.
  virtual void copySignInCommand(const BridgeToolStatus& status) = 0;
  virtual void showLocalCommandWindow() = 0;
  virtual void refreshTools() = 0;
  // Lets the user choose the program of a tool the bridge did not find; forgets the choice.
  virtual void chooseToolProgram(AnalysisTool tool) = 0;
  virtual void forgetToolProgram(AnalysisTool tool) = 0;
  virtual void setLaunchAtLogin(bool enabled) = 0;
  virtual void showDescriptorProblem(const std::string& message) = 0;
  virtual void quit() = 0;
};

// The published state the menu shows.
struct BridgeMenuState {
  BridgeModel::ServerState serverState;
  std::vector<BridgeToolStatus> toolStatuses;
  // The programs the user chose for tools, by tool (ChosenToolPrograms).
  std::map<AnalysisTool, std::string> chosenPrograms;
  bool isRefreshingTools = false;
  bool launchAtLoginEnabled = false;
  std::optional<std::string> descriptorError;  // in the interface language
  std::vector<BridgeActiveTask> workingTasks;
  std::string version;  // "1.0.0 (1)"
  // The update section, placed between its two dividers; empty until updates have one.
  Menu updateSection;

  static BridgeMenuState of(const BridgeModel& model);
};

// A tool's line in the "AI tools" submenu: a title and, when there is one, the second line.
struct ToolLine {
  std::string title;
  std::optional<std::string> detail;
  friend bool operator==(const ToolLine&, const ToolLine&) = default;
};
// `chosenPath`: the program the user chose for the tool, empty when none.
ToolLine toolLine(const BridgeToolStatus& status, const std::string& chosenPath = {});

// "AI analysis with Codex · part 2 of 3 · since 14:05 · Weekly review".
std::string taskLine(const BridgeActiveTask& task);

// Tools found, with the sign-in flag present and false, and with a login command.
bool needsSignIn(const BridgeToolStatus& status);

// The whole menu, top to bottom. The closures call `commands`, which must outlive the menu.
Menu buildBridgeMenu(const BridgeMenuState& state, BridgeMenuCommands& commands);

}  // namespace mevaro
