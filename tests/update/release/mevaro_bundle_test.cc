// The release command's answers to its arguments; the releases it makes are proven by the
// staging and verification tests.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_child.h"
#include "update/bundle/application_bundle.h"
#include "update/tool_process.h"
#include "update/update_release_fixture.h"

namespace mevaro {
namespace {

TEST(MevaroBundleTest, AnswersHelpWithItsUsageAndRefusesWhatItDoesNotKnow) {
  // Outputs are only prefixes, so usage text after its first words and any detail after a
  // refusal's message are not pinned down.
  const struct {
    std::vector<std::string> arguments;
    int status;
    const char* output;  // begins standard output
    const char* error;   // begins standard error
  } cases[] = {
      {{"--help"}, 0, "usage: mevaro-bundle --executable FILE", ""},
      {{"-h"}, 0, "usage: mevaro-bundle --executable FILE", ""},
      {{"--executable", "x", "--help"}, 0, "usage: mevaro-bundle --executable FILE", ""},
      {{}, 1, "", "mevaro-bundle: --executable is required"},
      {{"--bogus", "1", "--executable", "x", "--version", "1", "--build", "1", "--key", "k",
        "--output", "o"},
       1,
       "",
       "mevaro-bundle: unknown option --bogus"},
      {{"stray"}, 1, "", "mevaro-bundle: unexpected argument stray"},
  };
  const auto tool = std::filesystem::path(MEVARO_BINARY_DIR) / "bin" / "mevaro-bundle";
  // The third case shows --help wins even after --executable: usage and status 0 come before any
  // other option is checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "no arguments" : c.arguments.front());
    const auto result = runTool(tool, c.arguments, std::chrono::seconds(30));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->output.rfind(c.output, 0), 0u) << result->output;
    EXPECT_EQ(result->error.rfind(c.error, 0), 0u) << result->error;
  }
}

TEST(MevaroBundleTest, TheImageOffersALinkToTheExecutableBesideTheBundle) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  // An executable that tells the path the kernel gives as the running program.
  const auto release = testing::makeRelease(dir.path() / "release", 57, testing::testChildPath());
  // unsquashfs extracts the whole image into opened, giving the image's top level as plain files
  // to inspect.
  const auto opened = dir.path() / "opened";
  const auto extracted = runTool(
      "/usr/bin/unsquashfs",
      {"-no-xattrs", "-quiet", "-no-progress", "-dest", opened.string(), release.image.string()},
      std::chrono::seconds(60));
  ASSERT_TRUE(extracted.has_value());
  ASSERT_EQ(extracted->status, 0) << extracted->error;

  const auto link = opened / "mevaro-bridge";
  // The top-level link is relative, so it resolves inside wherever the image is opened.
  EXPECT_EQ(fs::read_symlink(link), "Mevaro CLI Bridge.app/Contents/MacOS/mevaro-bridge");
  struct stat top {};
  ASSERT_EQ(::stat(opened.c_str(), &top), 0);
  // The mask keeps the set-ID and sticky bits, so 0755 here also means none of them are set.
  EXPECT_EQ(top.st_mode & 07777, 0755u);

  // Started through the link, the program still finds its bundle.
  const auto started = runTool(link, {"executable"}, std::chrono::seconds(30));
  ASSERT_TRUE(started.has_value());
  // The last character of the output is dropped before the text is read as a path, so the trailing
  // line end is not part of it.
  const auto running = describeApplication(started->output.substr(0, started->output.size() - 1));
  // Although started through the top-level link, the running path leads back into the bundle
  // beside it, and build 57 is read from there.
  EXPECT_EQ(running.bundle, opened / std::string(kApplicationBundleName)) << started->output;
  EXPECT_EQ(running.build, 57);
}

}  // namespace
}  // namespace mevaro
