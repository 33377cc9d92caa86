#include "app/qt_icon_theme_folder.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QSaveFile>

namespace mevaro {
namespace {

// Every size the item offers, as the directories of the theme.
constexpr const char* kIndexHead =
    "[Icon Theme]\nName=Hicolor\nComment=Tray icons of Mevaro CLI Bridge\nDirectories=";

bool writeAtomically(const std::filesystem::path& file, const QByteArray& bytes) {
  std::error_code error;
  if (std::filesystem::exists(file, error)) return true;
  std::filesystem::create_directories(file.parent_path(), error);
  // Renamed into place whole, so a panel never reads half a picture.
  QSaveFile out(QString::fromStdString(file.string()));
  return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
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
    if (!writeAtomically(folder_ / "hicolor" / directory.toStdString() / fileName, files[i])) {
      return {};
    }
  }
  if (!writeAtomically(folder_ / fileName, files[largest]) ||
      !writeAtomically(folder_ / "hicolor" / "index.theme", index + "\n" + sections)) {
    return {};
  }
  return name;
}

}  // namespace mevaro
