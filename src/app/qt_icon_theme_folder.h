#pragma once

// The tray icon as named icons, for panels that show a status-notifier item's IconName rather
// than its pixmaps: the images the item offers are written as PNGs into a small icon theme
// folder of the bridge's own (sent as the item's IconThemePath), under a name made from their
// content. A new state or colour is a new name, so a panel that caches icons by name never
// shows an old picture; the same picture again is the same name and writes nothing.
//
// Layout under the folder: hicolor/index.theme, hicolor/<n>x<n>/apps/<name>.png for each
// image, and <name>.png (the largest) for hosts that look up unthemed icons.
//
// Threads: the GUI thread only.

#include <filesystem>
#include <vector>

#include <QImage>
#include <QString>

namespace mevaro {

class QtIconThemeFolder {
 public:
  explicit QtIconThemeFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Writes `images` (square, one per size; files already there are kept) and answers their
  // icon name; empty when they could not be written (then the pixmaps alone must serve). The
  // folder, the one that holds it and every folder below are made or checked as private
  // folders of this user (0700, not another's) and never reached through a link.
  QString publish(const std::vector<QImage>& images);
  QString path() const { return QString::fromStdString(folder_.string()); }

 private:
  std::filesystem::path folder_;
};

}  // namespace mevaro
