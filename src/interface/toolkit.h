#pragma once

// What the desktop interface needs of the toolkit that draws it. The logic of the menu, the
// dialogs and the settings window talks only to these interfaces; src/app/ implements them
// with Qt and tests with recording fakes. Every call is made on the main thread.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interface/drawn_image.h"
#include "interface/menu.h"

namespace mevaro {

// The icon in the tray (the menu-bar item of the original platform), with its menu. It stays
// for the life of the process; when the desktop has no tray yet, it appears once one does.
class MenuBarItem {
 public:
  virtual ~MenuBarItem() = default;
  // The label: the image and the text read out for it (the tray's tooltip and title).
  virtual void setLabel(std::shared_ptr<const ToolkitImage> image,
                        const std::string& accessibilityLabel) = 0;
  // Replaces the whole menu. The closures of `menu` may be called later, on the main thread,
  // after the call that rebuilt the menu has returned (never from inside setMenu()).
  virtual void setMenu(Menu menu) = 0;
};

struct AlertButton {
  enum class Key { none, returnKey, escape };
  std::string title;
  Key key = Key::none;
  bool destructive = false;
};

// A small view under an alert's text: an image beside a wrapping label, centred vertically.
struct AlertAccessory {
  std::shared_ptr<const ToolkitImage> image;  // a template image, tinted like text; not read out
  double imageWidth = 0;                      // in points, drawn at this size
  double imageHeight = 0;
  std::string label;  // plain text in the small system font, wrapped
  double spacing = 10;
  double width = 260;       // of the whole view
  double labelWidth = 220;  // at most
};

struct Alert {
  std::string messageText;      // the title line
  std::string informativeText;  // the text under it
  std::vector<AlertButton> buttons;
  std::optional<AlertAccessory> accessory;
};

class ModalAlerts {
 public:
  virtual ~ModalAlerts() = default;
  // Shows `alert` in front and blocks (the main loop keeps running) until a button is
  // chosen; answers its index. Closing the alert otherwise answers the button whose key is
  // Escape, else the last one.
  virtual std::size_t run(const Alert& alert) = 0;
};

// The credits of the About panel: centred paragraphs in the small secondary font; a
// paragraph with a link shows as a link to it.
struct AboutCredits {
  struct Paragraph {
    std::string text;
    std::optional<std::string> link;
  };
  std::vector<Paragraph> paragraphs;
};

class Application {
 public:
  virtual ~Application() = default;
  // Brings the application in front, even when another one is active.
  virtual void activate() = 0;
  // Ends the main loop; the shell then shuts the model down and the process exits.
  virtual void terminate() = 0;
  // The standard About panel: the application's name, icon and version, with `credits`.
  virtual void showAbout(const AboutCredits& credits) = 0;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Both return at once.
  virtual void openURL(const std::string& url) = 0;
  virtual void openFile(const std::filesystem::path& file) = 0;
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // Clears the clipboard and puts `text` on it as plain text.
  virtual void setString(const std::string& text) = 0;
};

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // A modal chooser of one existing file (no directories; links not resolved; bundles
  // browsable as folders) starting in `startDirectory` (the chooser's own default when
  // absent). Answers the chosen path, or nothing when the user cancels.
  virtual std::optional<std::filesystem::path> chooseFile(
      const std::optional<std::filesystem::path>& startDirectory) = 0;
};

}  // namespace mevaro
