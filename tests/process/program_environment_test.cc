/*
 * Checks ProgramEnvironment, built from an environment array and a list of folders. With no usable
 * folder envp() is null; otherwise the folders are joined in front of the first PATH, that entry
 * moves to the end, a later PATH is dropped and the other entries keep their order.
 */
#include "process/program_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mevaro {
namespace {

std::vector<std::string> entries(const ProgramEnvironment& environment) {
  std::vector<std::string> list;
  // A null envp() ends the walk at once and gives an empty list.
  for (char* const* entry = environment.envp(); entry != nullptr && *entry != nullptr; ++entry) {
    list.emplace_back(*entry);
  }
  return list;
}

TEST(ProgramEnvironmentTest, FoldersGoInFrontOfPathAndNothingElseChanges) {
  char home[] = "HOME=/h";
  char path[] = "PATH=/usr/bin:/bin";
  char second[] = "PATH=/ignored";
  char lang[] = "LANG=C.UTF-8";
  char* withPath[] = {home, path, lang, second, nullptr};
  char* withoutPath[] = {home, lang, nullptr};

  const ProgramEnvironment none(withPath, {});
  EXPECT_EQ(none.envp(), nullptr) << "no folders: the bridge's environment as it is";
  const ProgramEnvironment onlyBad(withPath, {"", "/a:b"});
  EXPECT_EQ(onlyBad.envp(), nullptr);

  const ProgramEnvironment front(withPath, {"/t/bin", "/t/real"});
  EXPECT_EQ(entries(front), (std::vector<std::string>{"HOME=/h", "LANG=C.UTF-8",
                                                      "PATH=/t/bin:/t/real:/usr/bin:/bin"}));

  // Without PATH, what the C library would have searched follows the folders.
  const ProgramEnvironment unset(withoutPath, {"/t/bin"});
  // With no PATH entry, the folder is followed by a fallback search list holding /bin; the three
  // entries are HOME, LANG and the added PATH.
  EXPECT_TRUE(unset.searchPath().starts_with("/t/bin:/")) << unset.searchPath();
  EXPECT_NE(unset.searchPath().find("/bin"), std::string::npos);
  EXPECT_EQ(entries(unset).size(), 3u);
}

}  // namespace
}  // namespace mevaro
