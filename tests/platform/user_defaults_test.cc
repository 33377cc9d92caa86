/*
 * Tests UserDefaults, a key-value store kept as a JSON object in one file: every read parses the
 * file anew, every write reads, changes and replaces the file, and a Snapshot answers from a
 * single read. The tests cover typed reads that answer only for their own JSON type, tagged
 * members for dates and bytes, broken files reading as empty, owner-only modes, errors that leave
 * the file as it was, files too deep to rewrite, and concurrent writers in one process.
 */
#include "platform/user_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/scoped_umask.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::system_clock;

// Writes the file behind the store's back, as another program would.
void writeText(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

using testing::permissionBits;
using testing::readFile;

class UserDefaultsTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  fs::path file_ = dir_.path() / "domain.json";
  // Points at a file that does not exist until a test writes it.
  UserDefaults defaults_{file_};
};

TEST_F(UserDefaultsTest, ValuesRoundTripThroughTheFile) {
  ASSERT_TRUE(defaults_.set("s", "text"));
  ASSERT_TRUE(defaults_.set("b", false));
  ASSERT_TRUE(defaults_.set("i", -42));
  ASSERT_TRUE(defaults_.set("a", json::array({"x", "", "y"})));
  ASSERT_TRUE(defaults_.setData("d", std::string("\0\x01\xff"
                                                 "abc",
                                                 6)));

  // A second object over the same file sees everything: nothing lives in memory.
  const UserDefaults other(file_);
  EXPECT_EQ(other.string("s"), "text");
  EXPECT_EQ(other.boolean("b"), false);
  EXPECT_EQ(other.integer("i"), -42);
  EXPECT_EQ(other.stringArray("a"), (std::vector<std::string>{"x", "", "y"}));
  EXPECT_EQ(other.data("d"), std::string("\0\x01\xff"
                                         "abc",
                                         6));
  // The bytes are kept as text in a one-member object tagged "$data", so raw bytes such as \0 and
  // \xff never appear in a JSON string.
  EXPECT_EQ(json::parse(readFile(file_))["d"], json({{"$data", "AAH/YWJj"}}));

  // remove changes the file at once; the other object sees the key gone and the rest kept.
  ASSERT_TRUE(defaults_.remove("s").has_value());
  EXPECT_EQ(other.string("s"), std::nullopt);
  EXPECT_EQ(other.integer("i"), -42);
}

TEST_F(UserDefaultsTest, DatesAreWholeSecondsInUtc) {
  using namespace std::chrono;
  const auto date = sys_days{year{2025} / 3 / 4} + hours{9} + minutes{15} + milliseconds{750};
  ASSERT_TRUE(defaults_.setDate("when", system_clock::time_point(date)));
  // The 750 ms are dropped: dates are stored to the second, with a Z suffix.
  EXPECT_EQ(json::parse(readFile(file_))["when"], json({{"$date", "2025-03-04T09:15:00Z"}}));
  EXPECT_EQ(defaults_.date("when"),
            system_clock::time_point(sys_days{year{2025} / 3 / 4} + hours{9} + minutes{15}));

  // Before 1970 the second is rounded down, not toward zero.
  ASSERT_TRUE(defaults_.setDate(
      "old", system_clock::time_point(sys_days{year{1969} / 12 / 31} + hours{23} + minutes{59} +
                                      seconds{59} + milliseconds{500})));
  // The time is 0.5 s before the epoch; flooring gives -1 s, the last second before it, while
  // truncating toward zero would give the epoch itself.
  EXPECT_EQ(json::parse(readFile(file_))["old"], json({{"$date", "1969-12-31T23:59:59Z"}}));
}

// Each typed read answers only for its own JSON type.
TEST_F(UserDefaultsTest, TypedReadsIgnoreOtherTypes) {
  // Numbers count as integers only when written as such: 60.0 and 6e1 are floats and the huge
  // value does not fit a signed integer, so integer() gives nullopt for all three.
  writeText(file_, R"({
    "string": "60", "true": true, "int": 60, "float": 60.0, "exp": 6e1, "negative": -7,
    "huge": 18446744073709551615, "strings": ["a", "b"], "mixed": ["a", 1], "null": null,
    "date": {"$date": "2024-02-29T23:59:59Z"},
    "dateNotLeap": {"$date": "2023-02-29T00:00:00Z"},
    "dateNoZ": {"$date": "2024-02-29T23:59:59"},
    "date24": {"$date": "2024-02-29T24:00:00Z"},
    "dateExtra": {"$date": "2024-02-29T23:59:59Z", "x": 1},
    "data": {"$data": "YQ=="}, "dataBad": {"$data": "YQ="}, "dataMid": {"$data": "YQ==YQ=="},
    "dataAlphabet": {"$data": "Y-=="}
  })");
  // The date rows require a real calendar time ending in Z, with an hour below 24, in an object
  // holding only "$date"; the data rows reject short padding, padding in the middle, and a
  // character outside the alphabet.
  static const struct {
    const char* key;
    bool string, boolean, integer, strings, date, data;
  } kCases[] = {
      {"string", true, false, false, false, false, false},
      {"true", false, true, false, false, false, false},
      {"int", false, false, true, false, false, false},
      {"negative", false, false, true, false, false, false},
      {"float", false, false, false, false, false, false},
      {"exp", false, false, false, false, false, false},
      {"huge", false, false, false, false, false, false},
      {"strings", false, false, false, true, false, false},
      {"mixed", false, false, false, false, false, false},
      {"null", false, false, false, false, false, false},
      {"missing", false, false, false, false, false, false},
      {"date", false, false, false, false, true, false},
      {"dateNotLeap", false, false, false, false, false, false},
      {"dateNoZ", false, false, false, false, false, false},
      {"date24", false, false, false, false, false, false},
      {"dateExtra", false, false, false, false, false, false},
      {"data", false, false, false, false, false, true},
      {"dataBad", false, false, false, false, false, false},
      {"dataMid", false, false, false, false, false, false},
      {"dataAlphabet", false, false, false, false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(defaults_.string(c.key).has_value(), c.string);
    EXPECT_EQ(defaults_.boolean(c.key).has_value(), c.boolean);
    EXPECT_EQ(defaults_.integer(c.key).has_value(), c.integer);
    EXPECT_EQ(defaults_.stringArray(c.key).has_value(), c.strings);
    EXPECT_EQ(defaults_.date(c.key).has_value(), c.date);
    EXPECT_EQ(defaults_.data(c.key).has_value(), c.data);
    // object() answers for any present member whatever its type, null included; only a missing key
    // gives nullopt.
    EXPECT_EQ(defaults_.object(c.key).has_value(), std::string(c.key) != "missing");
  }
  EXPECT_EQ(defaults_.integer("int"), 60);
  EXPECT_EQ(defaults_.data("data"), "a");
}

TEST_F(UserDefaultsTest, MissingOrBrokenFilesReadAsEmpty) {
  static const struct {
    const char* name;
    const char* contents;  // nullptr: no file
  } kCases[] = {
      {"no file", nullptr},
      {"empty file", ""},
      {"truncated JSON", "{\"k\": \"v\""},
      {"array instead of object", "[\"k\", \"v\"]"},
      {"string instead of object", "\"k\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(file_);
    if (c.contents != nullptr) writeText(file_, c.contents);
    EXPECT_EQ(defaults_.object("k"), std::nullopt);
    // The next write starts from an empty domain and leaves a valid file.
    ASSERT_TRUE(defaults_.set("new", 1).has_value());
    // The write replaced the broken contents instead of failing, so only the new key is left.
    EXPECT_EQ(json::parse(readFile(file_)), json({{"new", 1}}));
  }
}

TEST_F(UserDefaultsTest, ReadsSeeChangesMadeByOthers) {
  ASSERT_TRUE(defaults_.set("k", "mine").has_value());
  writeText(file_, R"({"k": "theirs"})");
  // The read goes to the file, so the outside write wins over what this object wrote.
  EXPECT_EQ(defaults_.string("k"), "theirs");
}

// A snapshot answers every key from the one read it made, so related keys read together
// cannot straddle a change of the file.
TEST_F(UserDefaultsTest, ASnapshotKeepsWhatItsOneReadFound) {
  writeText(file_, R"({"path": "/a", "on": true})");
  const UserDefaults::Snapshot before = defaults_.snapshot();
  writeText(file_, R"({"path": "/b"})");
  EXPECT_EQ(before.string("path"), "/a");
  EXPECT_EQ(before.boolean("on"), true);
  // A fresh snapshot sees the second write, where "on" is gone.
  EXPECT_EQ(defaults_.snapshot().boolean("on"), std::nullopt);
  writeText(file_, "[1,");
  // Broken JSON makes the snapshot empty, as it does a direct read.
  EXPECT_EQ(defaults_.snapshot().object("path"), std::nullopt);
}

TEST_F(UserDefaultsTest, FilesAreOwnerOnlyWhateverTheUmask) {
  const fs::path nested = dir_.path() / "a" / "b" / "domain.json";
  // Both parent folders are missing; the first write creates them.
  UserDefaults deep(nested);
  {
    // With umask 0 the modes come only from what the store asks for, so the 0600 and 0700 below
    // show that it sets them itself.
    testing::ScopedUmask umask(0);
    ASSERT_TRUE(deep.set("k", 1).has_value());
    ASSERT_TRUE(deep.set("k", 2).has_value());
  }
  EXPECT_EQ(permissionBits(nested), 0600u);
  EXPECT_EQ(permissionBits(dir_.path() / "a"), 0700u);
  EXPECT_EQ(permissionBits(dir_.path() / "a" / "b"), 0700u);
  EXPECT_EQ(deep.integer("k"), 2);
  // The temporary file was renamed, not left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(nested.parent_path()), {}), 1);
}

TEST_F(UserDefaultsTest, FailedWritesReportTheirErrorAndChangeNothing) {
  // The domain path is a directory: it can be neither read nor replaced.
  fs::create_directories(file_);
  const auto unread = defaults_.set("k", 1);
  ASSERT_FALSE(unread.has_value());
  // Reading the old contents comes first in a write, so a directory at the path fails as
  // unreadable before anything is written.
  EXPECT_EQ(unread.error().kind, UserDefaultsError::Kind::unreadable);
  EXPECT_EQ(unread.error().code, std::errc::is_a_directory);
  EXPECT_TRUE(fs::is_directory(file_));

  // A parent that is a plain file cannot hold the domain.
  const fs::path blocked = dir_.path() / "plain" / "domain.json";
  writeText(dir_.path() / "plain", "x");
  const auto written = UserDefaults(blocked).set("k", 1);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, UserDefaultsError::Kind::writeFailed);
  // Unlike the directory case this fails at the write step, and the plain file is left untouched.
  EXPECT_EQ(written.error().code, std::errc::not_a_directory);
  EXPECT_EQ(readFile(dir_.path() / "plain"), "x");
}

TEST_F(UserDefaultsTest, AFullDiskKeepsThePreviousFileWhole) {
  ASSERT_TRUE(defaults_.set("kept", std::string(100, 'k')).has_value());
  const std::string before = readFile(file_);
  {
    // The limit equals the current file's size, so the larger new contents cannot be written in
    // full and the write fails with EFBIG.
    testing::ScopedFileSizeLimit full(before.size());
    const auto written = defaults_.set("new", std::string(100, 'n'));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, UserDefaultsError::Kind::writeFailed);
    EXPECT_EQ(written.error().code, std::errc::file_too_large);
  }
  // The old file survives intact because the new contents went to a temporary file, which is gone
  // after the failure.
  EXPECT_EQ(readFile(file_), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), {}), 1) << "no temporary file";
}

TEST_F(UserDefaultsTest, AnEqualValueWritesNothing) {
  ASSERT_TRUE(defaults_.set("AppleLanguages", json::array({"cs"})).has_value());
  struct stat before {};
  ASSERT_EQ(::stat(file_.c_str(), &before), 0);
  // Setting the same value again and removing an absent key must leave the file alone; an
  // unchanged inode shows it was not replaced.
  ASSERT_TRUE(defaults_.set("AppleLanguages", json::array({"cs"})).has_value());
  ASSERT_TRUE(defaults_.remove("missing").has_value());
  struct stat after {};
  ASSERT_EQ(::stat(file_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was not replaced";
}

// Nesting as deep as `levels` arrays inside the domain object.
std::string nested(std::size_t levels) {
  // With levels = 128 the nesting is the object plus 128 arrays, one more than the deepest allowed
  // in the next test.
  return R"({"AppleLanguages": ["de"], "deep": )" + std::string(levels, '[') +
         std::string(levels, ']') + "}";
}

TEST_F(UserDefaultsTest, AFileNestedTooDeepIsDamagedNeverRewrittenAndReadsAsEmpty) {
  for (const std::size_t levels : {std::size_t{128}, std::size_t{10'000}, std::size_t{100'000}}) {
    SCOPED_TRACE(levels);
    const std::string text = nested(levels);
    writeText(file_, text);
    // A file too deep is not parsed, so even its shallow members read as absent.
    EXPECT_EQ(defaults_.stringArray("AppleLanguages"), std::nullopt);
    EXPECT_EQ(defaults_.object("deep"), std::nullopt);
    // Writes refuse with damaged and no error code rather than rewriting the file from an empty
    // domain.
    EXPECT_EQ(defaults_.set("AppleLanguages", json::array({"cs"})).error(),
              (UserDefaultsError{UserDefaultsError::Kind::damaged, {}}));
    EXPECT_EQ(defaults_.remove("deep").error().kind, UserDefaultsError::Kind::damaged);
    EXPECT_EQ(readFile(file_), text) << "the user's file is kept as it is";
  }
}

TEST_F(UserDefaultsTest, MembersWeDoNotOwnAreKeptAndWrittenCompactly) {
  // The deepest a file may nest: the domain object and 127 arrays, brackets in strings
  // not counted.
  const std::string text = R"({"brackets": "\\\"[[[[{{{{", "deep": )" + std::string(127, '[') +
                           std::string(127, ']') + "}";
  writeText(file_, text);
  ASSERT_TRUE(defaults_.object("deep").has_value());
  ASSERT_TRUE(defaults_.set("AppleLanguages", json::array({"cs"})).has_value());

  const std::string written = readFile(file_);
  // Compact output keeps the nested arrays on one line; indenting each level would make the file
  // grow with the depth.
  EXPECT_LT(written.size(), text.size() + 64) << "the size follows the contents, not the depth";
  json expected = json::parse(text);
  expected["AppleLanguages"] = json::array({"cs"});
  EXPECT_EQ(json::parse(written), expected);
  // Top-level members are written one per line with two-space indent, in key order, with nested
  // values compact and a final newline.
  EXPECT_EQ(
      written,
      "{\n  \"AppleLanguages\": [\"cs\"],\n  \"brackets\": \"\\\\\\\"[[[[{{{{\",\n  \"deep\": " +
          std::string(127, '[') + std::string(127, ']') + "\n}\n");
}

TEST_F(UserDefaultsTest, ConcurrentWritersInOneProcessLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kKeysPerThread = 20;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Both spellings reach one file; the count below shows that no writer's read-change-replace
      // cycle overwrote another's keys.
      threads.emplace_back([this, t] {
        // Half the writers name the file by another spelling of the same path.
        UserDefaults mine(t % 2 ? file_ : dir_.path() / "." / "domain.json");
        for (int k = 0; k < kKeysPerThread; ++k) {
          EXPECT_TRUE(mine.set("t" + std::to_string(t) + "k" + std::to_string(k), k).has_value());
        }
      });
    }
  }
  // The jthreads joined at the end of the block above, so all writes are done.
  const json domain = json::parse(readFile(file_));
  // 8 threads × 20 keys = 160 members, so no key was lost.
  EXPECT_EQ(domain.size(), static_cast<std::size_t>(kThreads * kKeysPerThread));
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeysPerThread; ++k) {
      EXPECT_EQ(defaults_.integer("t" + std::to_string(t) + "k" + std::to_string(k)), k);
    }
  }
}

}  // namespace
}  // namespace mevaro
