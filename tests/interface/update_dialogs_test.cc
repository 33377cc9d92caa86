#include "interface/update_dialogs.h"

#include <gtest/gtest.h>

namespace mevaro {
namespace {

// The commands of the hand-over work as given: the installer replaces the version in the
// folder the bridge could not write, so that folder is made writable before it runs.
TEST(UpdateDialogsTest, TheHandOverMakesTheUnwritableFolderWritableBeforeInstalling) {
  const auto alert = handOverAlert("/home/u/Downloads/MevaroCLIBridge-9.squashfs",
                                   std::filesystem::path("/home/u/.local/lib/mevaro-bridge"));
  const std::string& text = alert.informativeText;
  const auto chmod = text.find("\nchmod u+w '/home/u/.local/lib/mevaro-bridge'\n");
  const auto extract = text.find(
      "\nunsquashfs -d '/home/u/Downloads/MevaroCLIBridge-9' "
      "'/home/u/Downloads/MevaroCLIBridge-9.squashfs'\n");
  const auto install = text.find("\n'/home/u/Downloads/MevaroCLIBridge-9/mevaro-bridge' --install");
  ASSERT_NE(chmod, std::string::npos) << text;
  ASSERT_NE(extract, std::string::npos) << text;
  ASSERT_NE(install, std::string::npos) << text;
  EXPECT_LT(chmod, extract);
  EXPECT_LT(extract, install);
  EXPECT_NE(text.find("mounted read-only"), std::string::npos) << text;

  // Outside a bundle there is no folder to name: the two commands alone.
  const auto plain = handOverAlert("/tmp/MevaroCLIBridge-9.squashfs").informativeText;
  EXPECT_EQ(plain.find("chmod"), std::string::npos) << plain;
  EXPECT_NE(plain.find("--install"), std::string::npos) << plain;
}

}  // namespace
}  // namespace mevaro
