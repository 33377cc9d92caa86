#pragma once

// The settings window of the local command: the form's state and rules (what Save stores,
// the live readiness line, the time-limit stepper, where the file chooser starts), the
// window the toolkit draws for it, and the controller that opens at most one such window.
//
// Threads: main thread only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "interface/toolkit.h"
#include "localcommand/local_command_configuration.h"
#include "localcommand/local_command_file_system.h"

namespace mevaro {

class BridgeModel;

// Every text of the window, in the interface language of the moment it was opened.
struct LocalCommandFormTexts {
  std::string windowTitle;
  std::string explanation;
  std::string enabledCheckbox;
  std::string executableLabel;
  std::string executablePlaceholder;
  std::string chooseButton;
  std::string argumentsLabel;
  std::string argumentsHelp;
  std::string timeoutLabel;
  std::string timeoutHelp;
  std::string cancelButton;
  std::string saveButton;

  static LocalCommandFormTexts current();
};

struct LocalCommandStatusLine {
  std::string text;
  bool isWarning = false;  // shown with a warning sign
  friend bool operator==(const LocalCommandStatusLine&, const LocalCommandStatusLine&) = default;
};

// The form's editable state; the window edits the four fields in place.
class LocalCommandForm {
 public:
  static constexpr std::int64_t timeoutStep = 30;

  explicit LocalCommandForm(
      const BridgeLocalCommandConfiguration& configuration,
      const LocalCommandFileSystem& fileSystem = LocalCommandFileSystem::standard());

  std::string executablePath;
  std::string argumentLines;  // one argument per line
  std::int64_t timeoutSeconds = BridgeLocalCommandConfiguration::defaultTimeoutSeconds;
  bool isEnabled = false;

  // What Save hands over: the path without white space and line breaks at its ends, the
  // arguments of the non-blank lines, the time limit clamped into 10…600 s.
  BridgeLocalCommandConfiguration draft() const;
  // Whether the draft's path is a program that can run, as the line under the path shows it.
  LocalCommandStatusLine statusLine() const;
  // The time limit after `steps` presses of the stepper (negative: down): 30 s a step, never
  // outside 10…600 s.
  std::int64_t steppedTimeout(int steps) const;
  bool canStepUp() const;
  bool canStepDown() const;
  // Where the file chooser starts: the directory of a typed absolute path (whether or not it
  // exists), else the first of the program folders (paths::programFolders()) that exists, else
  // the chooser's own default.
  std::optional<std::filesystem::path> chooserStartDirectory() const;

 private:
  const LocalCommandFileSystem& fileSystem_;
};

// What the window reports back.
class LocalCommandWindowDelegate {
 public:
  virtual ~LocalCommandWindowDelegate() = default;
  virtual void choose() = 0;  // "Choose…"
  virtual void save() = 0;    // "Save" or Return
  virtual void cancel() = 0;  // "Cancel" or Escape
  // The window is closing (after close(), or by its close button). The delegate may drop
  // the window from here.
  virtual void windowWillClose() = 0;
};

// One open settings window: titled, not resizable, centred, hosting the form. It edits the
// form's fields as the user types and shows form.statusLine() after every change.
class LocalCommandWindow {
 public:
  virtual ~LocalCommandWindow() = default;
  virtual void bringToFront() = 0;  // in front and key
  virtual void showExecutablePath(const std::string& path) = 0;
  virtual void close() = 0;
};

class LocalCommandWindowMaking {
 public:
  virtual ~LocalCommandWindowMaking() = default;
  // Opens a window in front. `form` and `delegate` outlive the window.
  virtual std::unique_ptr<LocalCommandWindow> openLocalCommandWindow(
      const LocalCommandFormTexts& texts, LocalCommandForm& form,
      LocalCommandWindowDelegate& delegate) = 0;
};

class LocalCommandWindowController final : public LocalCommandWindowDelegate {
 public:
  LocalCommandWindowController(
      Application& application, LocalCommandWindowMaking& windows, FileChooser& fileChooser,
      const LocalCommandFileSystem& fileSystem = LocalCommandFileSystem::standard());
  ~LocalCommandWindowController() override;

  // Brings the application in front. An open window only comes to the front, its edits
  // intact; otherwise a new one shows the model's stored settings. Save hands the draft to
  // the model (when it still exists) and closes the window.
  void show(const std::shared_ptr<BridgeModel>& model);
  bool isOpen() const { return window_ != nullptr; }
  LocalCommandForm* form() { return form_.get(); }

  void choose() override;
  void save() override;
  void cancel() override;
  void windowWillClose() override;

 private:
  void close();

  Application& application_;
  LocalCommandWindowMaking& windows_;
  FileChooser& fileChooser_;
  const LocalCommandFileSystem& fileSystem_;
  std::weak_ptr<BridgeModel> model_;
  std::unique_ptr<LocalCommandForm> form_;
  std::unique_ptr<LocalCommandWindow> window_;
};

}  // namespace mevaro
