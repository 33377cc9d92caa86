#include "app/qt_icon_theme_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <string_view>

#include <QBuffer>
#include <QCryptographicHash>

#include "platform/atomic_file.h"
#include "platform/private_directory.h"

namespace mevaro {
namespace {

// Every size the item offers, as the directories of the theme.
constexpr const char* kIndexHead =
    "[Icon Theme]\nName=Hicolor\nComment=Tray icons of Mevaro CLI Bridge\nDirectories=";

// Writes `name` into the open folder `folder` unless it is there already (a picture's name
// says its content, and the index is the same each time). Renamed into place whole, so a
// panel never reads half a picture; unsynced, since the folder means nothing once the system
// went down.
bool writeOnce(int folder, const std::string& name, const QByteArray& bytes) {
  struct stat there {};
  if (::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(there.st_mode)) {
    return true;
  }
  return replaceFileAtomicallyAt(
             folder, name,
             std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), 0644,
             Durability::unsynced)
      .has_value();
}

// writeOnce() into `relative` below `root`: only into folders of ours, made and checked level
// by level without following a link.
bool writeOnceBelow(int root, const std::filesystem::path& relative, const std::string& name,
                    const QByteArray& bytes) {
  const auto folder = openPrivateDirectoryAt(root, relative);
  return folder && writeOnce(folder->get(), name, bytes);
}

QByteArray png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

}  // namespace

QString QtIconThemeFolder::publish(const std::vector<QImage>& images) {
  if (images.empty()) return {};
  // The folder and the one that holds it (the instance folder) both private folders of ours.
  const auto parent = openPrivateDirectory(folder_.parent_path());
  if (!parent) return {};
  const auto root = openPrivateDirectoryAt(parent->get(), folder_.filename());
  if (!root) return {};
  std::vector<QByteArray> files;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (const QImage& image : images) {
    files.push_back(png(image));
    hash.addData(files.back());
  }
  QString name = QStringLiteral("net.lumquist.mevaro.bridge-tray-") +
                 QString::fromLatin1(hash.result().toHex().left(16));
  const std::string fileName = name.toStdString() + ".png";

  QByteArray index(kIndexHead);
  QByteArray sections;
  std::size_t largest = 0;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const QByteArray size = QByteArray::number(images[i].width());
    const QByteArray directory = size + 'x' + size + "/apps";
    index += (i == 0 ? "" : ",") + directory;
    sections += "\n[" + directory + "]\nSize=" + size + "\nType=Fixed\n";
    if (images[i].width() > images[largest].width()) largest = i;
    if (!writeOnceBelow(root->get(), "hicolor/" + directory.toStdString(), fileName, files[i])) {
      return {};
    }
  }
  if (!writeOnce(root->get(), fileName, files[largest]) ||
      !writeOnceBelow(root->get(), "hicolor", "index.theme", index + "\n" + sections)) {
    return {};
  }
  return name;
}

}  // namespace mevaro
