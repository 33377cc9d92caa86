#include "app/qt_icon_theme_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QImage>

#include "app/qt_application.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

std::vector<QImage> pictures(QColor color) {
  std::vector<QImage> images;
  for (const int size : {16, 22, 64}) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(color);
    images.push_back(image);
  }
  return images;
}

class QtIconThemeFolderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::qtApplication(); }
  testing::TempDir root_;
};

// Each picture under its own name, in every size's folder of the theme, as a host finds it.
TEST_F(QtIconThemeFolderTest, EachPictureHasANameOfItsOwnInEverySize) {
  QtIconThemeFolder folder(root_.path() / "icons");
  const QString ready = folder.publish(pictures(Qt::white));
  const QString failed = folder.publish(pictures(Qt::red));
  ASSERT_FALSE(ready.isEmpty());
  EXPECT_NE(ready, failed);
  EXPECT_EQ(folder.publish(pictures(Qt::white)), ready);

  const auto theme = root_.path() / "icons" / "hicolor";
  for (const int size : {16, 22, 64}) {
    const auto file = theme / (std::to_string(size) + "x" + std::to_string(size)) / "apps" /
                      (ready.toStdString() + ".png");
    SCOPED_TRACE(file.string());
    const QImage image(QString::fromStdString(file.string()));
    EXPECT_EQ(image.size(), QSize(size, size));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
  }
  EXPECT_EQ(QImage(QString::fromStdString(
                       (root_.path() / "icons" / (failed.toStdString() + ".png")).string()))
                .size(),
            QSize(64, 64));
  std::ifstream index(theme / "index.theme");
  std::string text((std::istreambuf_iterator<char>(index)), {});
  EXPECT_NE(text.find("Directories=16x16/apps,22x22/apps,64x64/apps"), std::string::npos) << text;
  EXPECT_NE(text.find("[22x22/apps]\nSize=22\n"), std::string::npos) << text;
}

// A folder that cannot be made leaves the pixmaps to serve alone.
TEST_F(QtIconThemeFolderTest, AFolderThatCannotBeWrittenGivesNoName) {
  const auto blocker = root_.path() / "file";
  std::ofstream(blocker) << "not a folder";
  QtIconThemeFolder folder(blocker / "icons");
  EXPECT_TRUE(folder.publish(pictures(Qt::white)).isEmpty());
  EXPECT_TRUE(QtIconThemeFolder(root_.path()).publish({}).isEmpty());
}

}  // namespace
}  // namespace mevaro
