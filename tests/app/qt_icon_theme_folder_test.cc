/*
 * Tests that QtIconThemeFolder::publish writes a set of square pictures into a hicolor-style theme
 * under its folder and answers a name for them. An empty name means nothing was published. Each
 * test gets a fresh temporary root through the fixture, and the Qt application is made once for
 * the whole suite. The cases check that names follow the pictures, the on-disk layout and
 * index.theme, failure on a folder that cannot be made, and refusal to write through links or into
 * folders owned by another user.
 */
#include "app/qt_icon_theme_folder.h"

#include <unistd.h>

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

namespace fs = std::filesystem;

// Three solid squares of one colour at 16, 22 and 64 px, matching the size folders that the tests
// below look for.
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
  // Publishing white again gives the first name back while red got another, so the name depends on
  // the pictures and not on how many times publish was called.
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
  // The largest picture, 64 px, is also found directly in the icons folder under the same name,
  // not only inside hicolor.
  EXPECT_EQ(QImage(QString::fromStdString(
                       (root_.path() / "icons" / (failed.toStdString() + ".png")).string()))
                .size(),
            QSize(64, 64));
  std::ifstream index(theme / "index.theme");
  std::string text((std::istreambuf_iterator<char>(index)), {});
  // index.theme must list every size folder in ascending order and give each its own section with
  // a Size entry.
  EXPECT_NE(text.find("Directories=16x16/apps,22x22/apps,64x64/apps"), std::string::npos) << text;
  EXPECT_NE(text.find("[22x22/apps]\nSize=22\n"), std::string::npos) << text;
}

// A folder that cannot be made leaves the pixmaps to serve alone.
TEST_F(QtIconThemeFolderTest, AFolderThatCannotBeWrittenGivesNoName) {
  // A plain file where a parent folder should be, so making icons beneath it fails.
  const auto blocker = root_.path() / "file";
  std::ofstream(blocker) << "not a folder";
  QtIconThemeFolder folder(blocker / "icons");
  EXPECT_TRUE(folder.publish(pictures(Qt::white)).isEmpty());
  // An empty list of pictures gives no name, even in a folder that can be written.
  EXPECT_TRUE(QtIconThemeFolder(root_.path()).publish({}).isEmpty());
}

// Icons go only into folders of this user that it made or checked, never through a link: what
// another user planted in or instead of the folder gets no picture, and nothing is written
// where a link points.
TEST_F(QtIconThemeFolderTest, PicturesAreWrittenOnlyIntoFoldersOfOurs) {
  // The name the white pictures get, learnt in a folder of its own.
  const std::string name = QtIconThemeFolder(root_.path() / "scratch" / "icons")
                               .publish(pictures(Qt::white))
                               .toStdString();
  // Knowing the name first lets the picture-link case plant its link under exactly the file name
  // publish will write.
  ASSERT_FALSE(name.empty());
  enum class Setup {
    folderIsALink,
    themeIsALink,
    pictureIsALink,
    folderOfAnotherUser,
    holderOfAnotherUser
  };
  static const struct {
    const char* name;
    Setup setup;
    bool anotherUser;
    bool named;  // a name is answered
  } kCases[] = {
      {"the folder is a link", Setup::folderIsALink, false, false},
      {"the theme folder is a link", Setup::themeIsALink, false, false},
      {"a picture's name is a link: replaced, not followed", Setup::pictureIsALink, false, true},
      {"the folder is another user's", Setup::folderOfAnotherUser, true, false},
      {"the folder that holds it is another user's", Setup::holderOfAnotherUser, true, false},
  };
  std::string skipped;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Handing a folder to another owner with chown needs root. Without root those cases are
    // collected and reported as one skip at the end, while the others still run.
    if (c.anotherUser && ::geteuid() != 0) {
      skipped += std::string(" \"") + c.name + "\"";
      continue;
    }
    // A fresh root for each case, so no case's link or ownership carries into the next one.
    testing::TempDir root;
    const auto holder = root.path() / "instance";
    const auto icons = holder / "tray-icons";
    const auto elsewhere = root.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // The file in elsewhere is the witness: a write through any link would change its text or add
    // files beside it.
    std::ofstream(elsewhere / "precious") << "kept";
    fs::create_directory(holder);
    fs::permissions(holder, fs::perms::owner_all);
    switch (c.setup) {
      case Setup::folderIsALink:
        fs::create_directory_symlink(elsewhere, icons);
        break;
      case Setup::themeIsALink:
        fs::create_directory(icons);
        fs::create_directory_symlink(elsewhere, icons / "hicolor");
        break;
      case Setup::pictureIsALink:
        fs::create_directory(icons);
        fs::create_symlink(elsewhere / "precious", icons / (name + ".png"));
        break;
      case Setup::folderOfAnotherUser:
        fs::create_directory(icons);
        ASSERT_EQ(::chown(icons.c_str(), 65534, 65534), 0);
        break;
      case Setup::holderOfAnotherUser:
        ASSERT_EQ(::chown(holder.c_str(), 65534, 65534), 0);
        break;
    }
    EXPECT_EQ(QtIconThemeFolder(icons).publish(pictures(Qt::white)).toStdString(),
              c.named ? name : "");
    // elsewhere must still hold only the one file, in every case, whether or not a name was
    // answered.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
    std::ifstream precious(elsewhere / "precious");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(precious)), {}), "kept");
    if (c.setup == Setup::pictureIsALink) {
      // symlink_status does not follow links, so a regular file here means the planted link was
      // replaced by a real file and not written through.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(icons / (name + ".png"))));
    }
    if (c.setup == Setup::holderOfAnotherUser) {
      // Nothing may be created inside a holder that another user owns.
      EXPECT_TRUE(fs::is_empty(holder));
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "needs root to act as another user:" << skipped;
}

}  // namespace
}  // namespace mevaro
