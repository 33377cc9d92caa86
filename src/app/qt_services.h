#pragma once

// Qt's side of the toolkit services: alerts, the application, the workspace, the clipboard
// and the file chooser. Texts from the core are shown as plain text, never as markup.

#include <QIcon>
#include <QPointer>

#include "interface/toolkit.h"

class QMessageBox;

namespace mevaro {

class QtModalAlerts final : public ModalAlerts {
 public:
  explicit QtModalAlerts(QIcon icon) : icon_(std::move(icon)) {}
  std::size_t run(const Alert& alert) override;

 private:
  QIcon icon_;
};

class QtApplication final : public Application {
 public:
  explicit QtApplication(QIcon icon) : icon_(std::move(icon)) {}
  ~QtApplication() override;
  void activate() override;
  void terminate() override;
  void showAbout(const AboutCredits& credits) override;

 private:
  QIcon icon_;
  QPointer<QMessageBox> about_;
};

class QtWorkspace final : public Workspace {
 public:
  void openURL(const std::string& url) override;
  void openFile(const std::filesystem::path& file) override;
};

class QtPasteboard final : public Pasteboard {
 public:
  void setString(const std::string& text) override;
};

class QtFileChooser final : public FileChooser {
 public:
  std::optional<std::filesystem::path> chooseFile(
      const std::optional<std::filesystem::path>& startDirectory) override;
};

}  // namespace mevaro
