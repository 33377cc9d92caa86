/*
 * Tests AntigravityRunCleanup, which deletes what one conversation left in the tool's store below
 * a home directory, and finds a run's conversation id in the store's cache/last_conversations.json
 * table. Each test uses its own temporary home and compares stored entries or full snapshots from
 * before and after, so a removal that reaches too far or follows a link shows up as a changed
 * snapshot. An id that fails isValidConversationID deletes nothing. The lookup tries several
 * spellings of the path, and it gives nothing for a missing, oversized or malformed table.
 */
#include "analysis/antigravity_run_cleanup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/antigravity_store.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;
using testing::recordLastConversation;
using testing::storeConversation;
using testing::storedEntries;

// Two valid ids, one lower-case and one upper-case, so both letter cases of hexadecimal are
// covered.
const std::string kA = "0f3c2a1e-9b7d-4c55-8e21-6a4b3c2d1e0f";
const std::string kB = "A1B2C3D4-E5F6-4789-ABCD-EF0123456789";

// Every entry below `root` with its content (directories as "<dir>").
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  // recursive_directory_iterator does not follow directory links by default, so a linked directory
  // is listed as an entry but not entered.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).string();
    if (entry.is_directory()) {
      entries[name] = "<dir>";
    } else {
      std::ifstream in(entry.path());
      entries[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return entries;
}

// The table the tool keeps: a JSON object from a working-directory path to the id of its last
// conversation.
fs::path cacheFile(const fs::path& home) {
  return AntigravityRunCleanup::storeDirectory(home) / "cache" / "last_conversations.json";
}

TEST(AntigravityRunCleanupTest, RemovesEveryStoredFileOfOneConversationOnly) {
  testing::TempDir home;
  storeConversation(home.path(), kB);
  const auto onlyB = storedEntries(home.path());
  storeConversation(home.path(), kA);
  // The second conversation must add entries, or the removal check below could pass without doing
  // anything.
  ASSERT_GT(storedEntries(home.path()).size(), onlyB.size());

  AntigravityRunCleanup::removeRun(kA, home.path());
  EXPECT_EQ(storedEntries(home.path()), onlyB);

  // Nothing left to delete is no failure; upper-case hexadecimal ids are ids too.
  AntigravityRunCleanup::removeRun(kA, home.path());
  AntigravityRunCleanup::removeRun(kB, home.path());
  // After both removals only the five top-level store directories remain. Removal deletes a
  // conversation's files but not the shared folders they were in.
  EXPECT_EQ(storedEntries(home.path()),
            (std::set<std::string>{"annotations", "brain", "cache", "conversations", "presence"}));
}

TEST(AntigravityRunCleanupTest, RemovesLinksWithoutFollowingThem) {
  testing::TempDir home;
  testing::TempDir outside;
  fs::create_directories(outside.path() / "keep");
  std::ofstream(outside.path() / "keep" / "mine.txt") << "mine";
  std::ofstream(outside.path() / "file.db") << "mine";
  const fs::path store = AntigravityRunCleanup::storeDirectory(home.path());
  fs::create_directories(store / "brain");
  fs::create_directories(store / "conversations");
  // Both the run's brain entry and its conversation database are links to places outside the
  // store, and removal must delete the links themselves.
  fs::create_directory_symlink(outside.path() / "keep", store / "brain" / kA);
  fs::create_symlink(outside.path() / "file.db", store / "conversations" / (kA + ".db"));
  const auto before = snapshot(outside.path());

  AntigravityRunCleanup::removeRun(kA, home.path());

  // symlink_status looks at the link and not at its target, so these checks fail while even a
  // dangling link remains.
  EXPECT_FALSE(fs::exists(fs::symlink_status(store / "brain" / kA)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(store / "conversations" / (kA + ".db"))));
  // An unchanged snapshot of the outside directory shows that nothing behind the links was
  // touched.
  EXPECT_EQ(snapshot(outside.path()), before);
}

// Each bad id is stored next to a valid conversation and then passed to removeRun. A full snapshot
// of the home directory must stay the same, the valid conversation included.
TEST(AntigravityRunCleanupTest, IdsThatAreNotConversationIdsDeleteNothing) {
  static const struct {
    const char* name;
    std::string id;
  } kCases[] = {
      {"35 characters", kA.substr(1)},
      {"37 characters", kA + "0"},
      {"a dot", "0f3c2a1e.9b7d-4c55-8e21-6a4b3c2d1e0f"},
      {"a slash", "0f3c2a1e/9b7d-4c55-8e21-6a4b3c2d1e0f"},
      // Without the test these would name files beside the store, in the home directory.
      {"climbs out of the store", "../../../victim-aaaaaaaaaaaaaaaaaaaa"},
      {"not hexadecimal", "0f3c2a1e-9b7d-4c55-8e21-6a4b3c2d1e0g"},
      {"white space", " 0f3c2a1e-9b7d-4c55-8e21-6a4b3c2d1e0"},
      {"empty", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(AntigravityRunCleanup::isValidConversationID(c.id));
    testing::TempDir home;
    storeConversation(home.path(), kA);
    if (!c.id.empty()) storeConversation(home.path(), c.id);
    const auto before = snapshot(home.path());
    AntigravityRunCleanup::removeRun(c.id, home.path());
    EXPECT_EQ(snapshot(home.path()), before);
  }
  EXPECT_TRUE(AntigravityRunCleanup::isValidConversationID(kA));
  EXPECT_TRUE(AntigravityRunCleanup::isValidConversationID(kB));
  // Validity checks length and allowed characters, not where the hyphens are, so 36 hyphens pass.
  EXPECT_TRUE(AntigravityRunCleanup::isValidConversationID(std::string(36, '-')));
}

// The lookup tries the path as given, the path with links resolved, and the path with /private
// added or removed at the front. A trailing slash or a parent directory is a different key and
// finds nothing.
TEST(AntigravityRunCleanupTest, FindsTheConversationOfAWorkingDirectory) {
  testing::TempDir home;
  testing::TempDir temporary;
  fs::create_directory(temporary.path() / "real");
  fs::create_directory(temporary.path() / "real" / "work");
  fs::create_directory_symlink(temporary.path() / "real", temporary.path() / "link");
  const fs::path linked = temporary.path() / "link" / "work";
  const fs::path resolved = fs::canonical(linked);

  static const struct {
    const char* name;
    fs::path workingDirectory;
    std::string key;
    std::optional<std::string> expected;
  } kCases[] = {
      {"the path as given", linked, linked.string(), kA},
      {"the path with links resolved", linked, resolved.string(), kA},
      {"the path with /private", "/var/folders/q/Mevaro-AI-1", "/private/var/folders/q/Mevaro-AI-1",
       kA},
      {"the path without /private", "/private/var/folders/q/Mevaro-AI-1",
       "/var/folders/q/Mevaro-AI-1", kA},
      {"another directory", linked, linked.string() + "/", std::nullopt},
      {"a parent directory", linked, temporary.path().string(), std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each row rewrites the table with one entry under the row's key, pointing at kA.
    recordLastConversation(home.path(), c.key, kA);
    EXPECT_EQ(AntigravityRunCleanup::conversationID(c.workingDirectory, home.path()), c.expected);
  }

  // The path as given comes first.
  std::ofstream(cacheFile(home.path())) << R"({")" << resolved.string() << R"(":")" << kB
                                        << R"(",")" << linked.string() << R"(":")" << kA << R"("})";
  // The table holds kB under the resolved path and kA under the given one. kA coming back shows
  // that the given spelling is tried first.
  EXPECT_EQ(AntigravityRunCleanup::conversationID(linked, home.path()), kA);
}

TEST(AntigravityRunCleanupTest, UnusableLookupFilesAnswerNothing) {
  testing::TempDir home;
  const fs::path work = "/tmp/Mevaro-AI-X";
  const std::string entry = R"("/tmp/Mevaro-AI-X":")" + kA + R"(")";
  EXPECT_EQ(AntigravityRunCleanup::conversationID(work, home.path()), std::nullopt) << "no file";
  fs::create_directories(cacheFile(home.path()).parent_path());

  const std::string exact = "{" + entry + "}";
  // The padding makes the file exactly 1,000,000 bytes, which is still read. One byte more and the
  // lookup answers nothing.
  const std::string padding(1'000'000 - exact.size(), ' ');
  // A value that is not a string, or is null, anywhere in the object rejects the whole table, even
  // though the entry for this path is valid.
  static const struct {
    const char* name;
    std::string content;
    std::optional<std::string> expected;
  } kCases[] = {
      {"exactly 1,000,000 bytes", exact + padding, kA},
      {"one byte more", exact + padding + " ", std::nullopt},
      {"a value that is not a string", "{" + entry + R"(,"/other":7})", std::nullopt},
      {"a null value", "{" + entry + R"(,"/other":null})", std::nullopt},
      {"not an object", "[" + entry.substr(entry.find(':') + 1) + "]", std::nullopt},
      {"not JSON", "{" + entry, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // trunc replaces the previous row's content, so each row sees only its own table.
    std::ofstream(cacheFile(home.path()), std::ios::trunc) << c.content;
    EXPECT_EQ(AntigravityRunCleanup::conversationID(work, home.path()), c.expected);
  }
}

}  // namespace
}  // namespace mevaro
