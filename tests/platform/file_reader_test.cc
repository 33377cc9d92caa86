/*
 * Checks two readers that return a file's bytes, cut to an optional limit, or a std::errc.
 * readFileAtMost follows links and reads any kind of file, including FIFOs and devices.
 * readRegularFileAtMost refuses links with the too-many-links code and anything not a regular file
 * with invalid_argument. Each failure table runs in a loop under SCOPED_TRACE, so a mismatch names
 * its case.
 */
#include "platform/file_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;

TEST(FileReaderTest, ReadsWholeFilesAndBeginningsWithoutTrustingTheKind) {
  testing::TempDir dir;
  const std::string big(200'000, 'b');  // more than one read
  std::ofstream(dir.path() / "big") << big;
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir.path() / "big", dir.path() / "link");

  // With no limit given, the whole 200,000 bytes come back.
  EXPECT_EQ(readFileAtMost(dir.path() / "big"), big);
  EXPECT_EQ(readFileAtMost(dir.path() / "big", 5), "bbbbb");
  EXPECT_EQ(readFileAtMost(dir.path() / "link"), big) << "links are followed";
  EXPECT_EQ(readFileAtMost(dir.path() / "fifo"), "") << "a FIFO without a writer never blocks";
  EXPECT_EQ(readFileAtMost("/dev/zero", 3), std::string(3, '\0')) << "an endless file is cut";

  static const struct {
    const char* name;
    fs::path path;
    // Compared against the returned error, so each case fixes the exact system reason.
    std::errc reason;
  } kFailures[] = {
      {"missing", dir.path() / "missing", std::errc::no_such_file_or_directory},
      {"through a file", dir.path() / "big" / "x", std::errc::not_a_directory},
      {"a directory", dir.path(), std::errc::is_a_directory},
  };
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.name);
    const auto read = readFileAtMost(c.path);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.reason);
  }
}

// The same contents are read here, but the kind of file and the path itself are checked first.
TEST(FileReaderTest, TheStrictReaderTakesOnlyRegularFilesNamedWithoutLinks) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "file") << "contents";
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir.path() / "file", dir.path() / "link");

  EXPECT_EQ(readRegularFileAtMost(dir.path() / "file"), "contents");
  // A limit of 4 cuts "contents" to its first four bytes.
  EXPECT_EQ(readRegularFileAtMost(dir.path() / "file", 4), "cont");
  static const struct {
    const char* name;
    fs::path path;
    std::errc reason;
  } kFailures[] = {
      {"a link", dir.path() / "link", std::errc::too_many_symbolic_link_levels},
      {"a FIFO", dir.path() / "fifo", std::errc::invalid_argument},
      {"a directory", dir.path(), std::errc::invalid_argument},
      {"a device", "/dev/zero", std::errc::invalid_argument},
  };
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.name);
    const auto read = readRegularFileAtMost(c.path);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.reason);
  }
}

}  // namespace
}  // namespace mevaro
