/*
 * Toolkit service fakes that perform no UI and record each call in public fields for tests to
 * read, plus helpers that flatten a Menu into text lines and find an item by title. Alerts return
 * scripted button indexes, and the file chooser returns a preset path. Each window shares a Record
 * with the test through a shared pointer, so its state stays readable after the window handle is
 * destroyed.
 */
#pragma once

// Recording fakes of the toolkit services, and a menu written out as lines for tables.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "interface/local_command_settings.h"
#include "interface/menu.h"
#include "interface/toolkit.h"

namespace mevaro::testing {

// One line per item: "button Title", "button[off] Title" when disabled, "text …", "caption …",
// "detail …", "toggle[x] …" / "toggle[ ] …", "---" for a divider; a submenu's items follow
// its "submenu Title" line, indented by two spaces.
inline void describeMenu(const Menu& menu, std::vector<std::string>& lines,
                         const std::string& indent = "") {
  // Each item gives exactly one line, and a submenu gives its own line followed by its items'
  // lines.
  for (const MenuItem& item : menu) {
    switch (item.kind) {
      case MenuItem::Kind::button:
        lines.push_back(indent + (item.enabled ? "button " : "button[off] ") + item.title);
        break;
      case MenuItem::Kind::text:
        lines.push_back(indent + "text " + item.title);
        break;
      case MenuItem::Kind::caption:
        lines.push_back(indent + "caption " + item.title);
        break;
      case MenuItem::Kind::detail:
        lines.push_back(indent + "detail " + item.title);
        break;
      case MenuItem::Kind::toggle:
        lines.push_back(indent + (item.checked ? "toggle[x] " : "toggle[ ] ") + item.title);
        break;
      case MenuItem::Kind::divider:
        lines.push_back(indent + "---");
        break;
      case MenuItem::Kind::submenu:
        lines.push_back(indent + "submenu " + item.title);
        // Each level of nesting adds two spaces, so an item inside a submenu of a submenu starts
        // with four.
        describeMenu(item.items, lines, indent + "  ");
        break;
    }
  }
}

// Convenience form that starts from an empty list and no indent.
inline std::vector<std::string> describeMenu(const Menu& menu) {
  std::vector<std::string> lines;
  describeMenu(menu, lines);
  return lines;
}

// The first item titled `title`, searched depth first; nullptr when there is none.
inline const MenuItem* findItem(const Menu& menu, const std::string& title) {
  for (const MenuItem& item : menu) {
    // The item is compared before its children, so a submenu whose own title matches wins over
    // anything inside it.
    if (item.title == title) return &item;
    if (const MenuItem* inner = findItem(item.items, title)) return inner;
  }
  return nullptr;
}

class RecordingMenuBarItem final : public MenuBarItem {
 public:
  // Calls are appended, never replaced, so labels.front() is the first label ever set and
  // labels.back() the current one.
  void setLabel(std::shared_ptr<const ToolkitImage> image,
                const std::string& accessibilityLabel) override {
    images.push_back(std::move(image));
    labels.push_back(accessibilityLabel);
  }
  // The whole menu is replaced on each call; menus counts how many times it was set.
  void setMenu(Menu newMenu) override {
    menu = std::move(newMenu);
    ++menus;
  }

  std::vector<std::shared_ptr<const ToolkitImage>> images;
  std::vector<std::string> labels;
  Menu menu;
  int menus = 0;
};

class RecordingAlerts final : public ModalAlerts {
 public:
  // Every alert is recorded before an answer is chosen, including the ones answered by default.
  std::size_t run(const Alert& alert) override {
    shown.push_back(alert);
    if (answers.empty()) return 0;
    const std::size_t answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::vector<Alert> shown;
  std::deque<std::size_t> answers;  // the buttons chosen, in order; then the first
};

class RecordingApplication final : public Application {
 public:
  void activate() override { ++activations; }
  void terminate() override { ++terminations; }
  void showAbout(const AboutCredits& credits) override { abouts.push_back(credits); }

  int activations = 0;
  int terminations = 0;
  std::vector<AboutCredits> abouts;
};

class RecordingWorkspace final : public Workspace {
 public:
  void openURL(const std::string& url) override { urls.push_back(url); }
  void openFile(const std::filesystem::path& file) override { files.push_back(file); }
  std::vector<std::string> urls;
  std::vector<std::filesystem::path> files;
};

class RecordingPasteboard final : public Pasteboard {
 public:
  void setString(const std::string& text) override { strings.push_back(text); }
  std::vector<std::string> strings;
};

class RecordingFileChooser final : public FileChooser {
 public:
  // The start directory is recorded even when it is empty. The same answer is returned on every
  // call until the test changes it.
  std::optional<std::filesystem::path> chooseFile(
      const std::optional<std::filesystem::path>& startDirectory) override {
    starts.push_back(startDirectory);
    return answer;
  }
  std::vector<std::optional<std::filesystem::path>> starts;
  std::optional<std::filesystem::path> answer;
};

// Windows that record what they are asked; close() reports windowWillClose() as a toolkit
// window does.
class RecordingWindows final : public LocalCommandWindowMaking {
 public:
  // form and delegate point at objects owned by the caller of openLocalCommandWindow, and are
  // valid only while that caller keeps them.
  struct Record {
    LocalCommandFormTexts texts;
    LocalCommandForm* form = nullptr;
    LocalCommandWindowDelegate* delegate = nullptr;
    int fronts = 0;
    std::vector<std::string> pathsShown;
    bool closed = false;
    bool alive = true;  // the handle still exists
  };

  class Window final : public LocalCommandWindow {
   public:
    explicit Window(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    // Destroying the handle marks the record, so a test can tell a closed window from a dropped
    // handle.
    ~Window() override { record_->alive = false; }
    void bringToFront() override { ++record_->fronts; }
    void showExecutablePath(const std::string& path) override {
      record_->pathsShown.push_back(path);
    }
    // closed is set before the delegate is told, so a close() made from inside windowWillClose
    // returns at once and the delegate hears of the close only once.
    void close() override {
      if (record_->closed) return;
      record_->closed = true;
      record_->delegate->windowWillClose();
    }

   private:
    std::shared_ptr<Record> record_;
  };

  std::unique_ptr<LocalCommandWindow> openLocalCommandWindow(
      const LocalCommandFormTexts& texts, LocalCommandForm& form,
      LocalCommandWindowDelegate& delegate) override {
    // The record goes into opened before the handle is returned, so opened lists windows in the
    // order they were opened.
    auto record = std::make_shared<Record>();
    record->texts = texts;
    record->form = &form;
    record->delegate = &delegate;
    opened.push_back(record);
    return std::make_unique<Window>(record);
  }

  std::vector<std::shared_ptr<Record>> opened;
};

}  // namespace mevaro::testing
