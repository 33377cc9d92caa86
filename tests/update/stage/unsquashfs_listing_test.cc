/*
 * Feeds checkListedBundle hand-written unsquashfs -lln listings and checks which bundles it lets
 * through before extraction. The helpers build a listing whose first lines are the destination,
 * the bundle and its Contents folder; the cases then probe the size total, folder depth, entries
 * outside the bundle, names holding line breaks and listings that are malformed or cut off.
 */
#include "update/stage/unsquashfs_listing.h"

#include <gtest/gtest.h>

#include <string>

#include "update/update_printers.h"

namespace mevaro {
namespace {

// Entries under this destination but outside the bundle are not counted, as the "outside the
// bundle" case shows.
const std::string kDestination = "/work/.mevaro-update-1/mount/2F5B";
const std::string kBundle = kDestination + "/Mevaro CLI Bridge.app";

// One listing line as unsquashfs -lln writes it.
std::string line(const std::string& mode, const std::string& size, const std::string& path) {
  // Right-aligns the size in 18 columns but keeps at least one space: "57" gets 16 spaces, a
  // 20-digit size gets one.
  return mode + " 0/0 " + std::string(18 - std::min<std::size_t>(size.size(), 17), ' ') + size +
         " 1970-01-01 00:00 " + path + "\n";
}

std::string listing(const std::string& entries) {
  return line("drwxr-xr-x", "57", kDestination) + line("drwxr-xr-x", "31", kBundle) +
         line("drwxr-xr-x", "112", kBundle + "/Contents") + entries;
}

// Appends levels nested folders named d below the bundle, one line each; folders(2) lists bundle/d
// and bundle/d/d.
std::string folders(int levels) {
  std::string text;
  std::string path = kBundle;
  for (int level = 0; level < levels; ++level) {
    path += "/d";
    text += line("drwxr-xr-x", "3", path);
  }
  return text;
}

TEST(UnsquashfsListingTest, CountsTheListedBundleAsTheCopyWill) {
  const auto tooLarge = BridgeUpdateError::installFailed("The app is too large.");
  const auto unexpected = BridgeUpdateError::mountFailed("Unexpected disk image tool output.");
  // The limits shown: two files of 536870912 bytes total exactly 1 GiB and pass while one byte
  // more fails, 64 folder levels below the bundle pass while 65 fail, and sums that overflow 64
  // bits count as too large instead of wrapping.
  const struct {
    const char* name;
    std::string listing;
    std::optional<BridgeUpdateError> expected;
  } cases[] = {
      {"an ordinary bundle",
       listing(line("-rwxr-xr-x", "1048576", kBundle + "/Contents/MacOS/mevaro-bridge") +
               line("lrwxrwxrwx", "13", kBundle + "/Contents/current -> MacOS/a b") +
               line("crw-rw-rw-", "1,  3", kBundle + "/Contents/null")),
       std::nullopt},
      {"a sparse file of 2 GiB",
       listing(line("-rwxr-xr-x", "2147483648", kBundle + "/Contents/MacOS/mevaro-bridge")),
       tooLarge},
      {"exactly 1 GiB in two files",
       listing(line("-rw-r--r--", "536870912", kBundle + "/Contents/a") +
               line("-rw-r--r--", "536870912", kBundle + "/Contents/b")),
       std::nullopt},
      {"one byte more",
       listing(line("-rw-r--r--", "536870912", kBundle + "/Contents/a") +
               line("-rw-r--r--", "536870913", kBundle + "/Contents/b")),
       tooLarge},
      {"a size beyond 64 bits",
       listing(line("-rw-r--r--", "99999999999999999999", kBundle + "/Contents/a")), tooLarge},
      {"sizes that would wrap around 64 bits",
       listing(line("-rw-r--r--", "9223372036854775807", kBundle + "/Contents/a") +
               line("-rw-r--r--", "9223372036854775807", kBundle + "/Contents/b") +
               line("-rw-r--r--", "3", kBundle + "/Contents/c")),
       tooLarge},
      {"large files outside the bundle are not extracted",
       listing(line("-rw-r--r--", "2147483648", kDestination + "/other/big")), std::nullopt},
      {"folders down to the deepest level", listing(folders(64)), std::nullopt},
      {"one level deeper", listing(folders(65)),
       BridgeUpdateError::installFailed("The app's folders nest too deeply.")},
      {"a name with a line break continues on a line of its own",
       listing(line("-rw-r--r--", "5", kBundle + "/Contents/two\nlines") +
               line("-rw-r--r--", "5", kBundle + "/Contents/after")),
       std::nullopt},
      {"a name made to look like a large entry only adds",
       listing(line("-rw-r--r--", "5",
                    kBundle + "/Contents/x\n" +
                        line("-rw-r--r--", "2147483648", kBundle + "/Contents/fake"))),
       tooLarge},
      {"no line of the destination first",
       line("drwxr-xr-x", "31", kBundle) + line("-rw-r--r--", "5", kBundle + "/Contents/a"),
       unexpected},
      {"not a listing", "Could not open image, because No such file or directory\n", unexpected},
      {"empty", "", unexpected},
      {"cut off within a line",
       listing(line("-rw-r--r--", "5", kBundle + "/Contents/a")) + "-rw-r--r-- 0/0   2147",
       unexpected},
  };
  // A line that parses as an entry is counted even when it sits inside a name, so a forged name
  // can only raise the total; a continuation line that does not parse joins the name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 1 << 20 is the number of bytes the runner reads; each listing here is shorter, so none is
    // taken as cut off.
    const auto checked = checkListedBundle(c.listing, kDestination, 1 << 20);
    if (c.expected) {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), *c.expected);
    } else {
      EXPECT_TRUE(checked.has_value()) << checked.error().errorDescription();
    }
  }
}

// A listing exactly as long as the read limit may have lost its tail, so it is refused; one byte
// of slack lets it pass.
TEST(UnsquashfsListingTest, AListingAsLongAsTheRunnerReadsMayHaveBeenCutOff) {
  const auto text = listing(line("-rw-r--r--", "5", kBundle + "/Contents/a"));
  EXPECT_TRUE(checkListedBundle(text, kDestination, text.size() + 1).has_value());
  EXPECT_EQ(checkListedBundle(text, kDestination, text.size()).error(),
            BridgeUpdateError::installFailed("The app holds too many files."));
}

}  // namespace
}  // namespace mevaro
