/*
 * Checks how a BridgeDescriptor is turned into JSON text and how BridgeDescriptorStore writes that
 * text to disk and removes it. The encoding tests build one fully filled descriptor, change parts
 * of it, and compare either the exact text or the parsed object. The store tests run save against
 * temporary directories under different umasks, ownership, a file size limit and blocking paths.
 * They check the file and folder modes, the error value returned, and that only the target file is
 * left behind. The last tests cover the default file path and the process start-time lookup.
 */
#include "model/descriptor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/scoped_umask.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

using std::chrono::system_clock;

// 2025-03-04T09:15:00Z plus `extra`.
system_clock::time_point march4(std::chrono::milliseconds extra = {}) {
  // Starts on a whole second, so only `extra` adds the fraction that encoding must drop.
  return system_clock::time_point(std::chrono::seconds(1741079700)) + extra;
}

// Sets every optional member so that each key appears in the encoding. startedAt is 999 ms past a
// whole second, lastCheck is one hour earlier and processStartedAt is 30 s earlier.
BridgeDescriptor fullDescriptor() {
  BridgeDescriptor d;
  d.port = 48123;
  d.token = std::string(64, 'a');
  d.bridgeVersion = "1.4.0 (27)";
  d.processIdentifier = 4242;
  d.startedAt = march4(std::chrono::milliseconds(999));
  d.availableTools = {"claude", "local"};
  // The fields are automaticChecks, lastCheck, availableVersion and requiredSystemVersion, in that
  // order, as the expected JSON of the next test shows.
  d.updates = BridgeUpdateSummary{true, march4(std::chrono::hours(-1)), "1.5.0", "15.0"};
  d.processStartedAt = march4(std::chrono::seconds(-30));
  return d;
}

using testing::readFile;

// The names come in directory iteration order, which is unspecified. Callers compare only where a
// single entry is expected, to prove no temporary file was left.
std::vector<std::string> directoryEntries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Keys are sorted with a two-space indent and no trailing newline. schemaVersion 1 is added by the
// encoder itself. The 999 ms of startedAt are dropped, so startedAt shows the same second as the
// base time.
TEST(BridgeDescriptorTest, EncodesSortedPrettyJSONWithWholeSecondUTCDates) {
  EXPECT_EQ(fullDescriptor().encoded(),
            "{\n"
            "  \"availableTools\": [\n"
            "    \"claude\",\n"
            "    \"local\"\n"
            "  ],\n"
            "  \"bridgeVersion\": \"1.4.0 (27)\",\n"
            "  \"port\": 48123,\n"
            "  \"processIdentifier\": 4242,\n"
            "  \"processStartedAt\": \"2025-03-04T09:14:30Z\",\n"
            "  \"schemaVersion\": 1,\n"
            "  \"startedAt\": \"2025-03-04T09:15:00Z\",\n"
            "  \"token\": \"" +
                std::string(64, 'a') +
                "\",\n"
                "  \"updates\": {\n"
                "    \"automaticChecks\": true,\n"
                "    \"availableVersion\": \"1.5.0\",\n"
                "    \"lastCheck\": \"2025-03-04T08:15:00Z\",\n"
                "    \"requiredSystemVersion\": \"15.0\"\n"
                "  }\n"
                "}");
}

// An absent optional drops its key rather than writing null. An empty vector still encodes as [].
TEST(BridgeDescriptorTest, LeavesAbsentMembersOutAndKeepsAnEmptyToolList) {
  BridgeDescriptor d = fullDescriptor();
  d.availableTools.clear();
  d.processStartedAt.reset();
  d.updates.reset();
  const auto object = nlohmann::json::parse(d.encoded());
  EXPECT_EQ(object["availableTools"], nlohmann::json::array());
  EXPECT_FALSE(object.contains("updates"));
  EXPECT_FALSE(object.contains("processStartedAt"));
  EXPECT_EQ(d.encoded().find("null"), std::string::npos);

  // A default summary encodes only automaticChecks false. Its unset version and date members are
  // left out.
  d.updates = BridgeUpdateSummary{};
  EXPECT_EQ(nlohmann::json::parse(d.encoded())["updates"],
            nlohmann::json::parse(R"({"automaticChecks": false})"));
}

TEST(BridgeDescriptorTest, InvalidUTF8IsRepairedInsteadOfFailing) {
  BridgeDescriptor d = fullDescriptor();
  d.updates->availableVersion = "1.5\xFF";
  // With exceptions turned off, nlohmann returns a discarded value for text that is not valid
  // JSON.
  const auto object = nlohmann::json::parse(d.encoded(), nullptr, false);
  ASSERT_FALSE(object.is_discarded());
  // The stray 0xFF byte becomes the UTF-8 form of U+FFFD, and the rest of the string is kept.
  EXPECT_EQ(object["updates"]["availableVersion"], "1.5\xEF\xBF\xBD");
}

// With no path, save fails with containerUnavailable wrapped in the save-error variant, and remove
// must return quietly.
TEST(BridgeDescriptorStoreTest, WithoutAFileURLSaveFailsAndRemoveDoesNothing) {
  BridgeDescriptorStore store(std::nullopt);
  auto saved = store.save(fullDescriptor());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(),
            BridgeDescriptorSaveError(BridgeDescriptorError::containerUnavailable()));
  EXPECT_EQ(errorDescription(saved.error()), "The folder shared with Mevaro could not be found.");
  store.remove();
}

TEST(BridgeDescriptorStoreTest, CreatesMissingDirectoriesAndWritesOwnerOnlyWhateverTheUmask) {
  // Even umask 0277, which would strip the owner's write and search bits, must yield 0600 and
  // 0700. So the modes cannot come from the umask.
  for (const mode_t mask : {0000, 0002, 0022, 0277}) {
    SCOPED_TRACE(mask);
    testing::TempDir dir;
    const auto file = dir.path() / "a" / "b" / "bridge.json";
    BridgeDescriptorStore store(file);
    {
      // The umask applies only during save, so TempDir cleanup and the checks below run under the
      // normal mask.
      testing::ScopedUmask umask(mask);
      ASSERT_TRUE(store.save(fullDescriptor()).has_value());
    }
    EXPECT_EQ(testing::permissionBits(file), 0600u);
    EXPECT_EQ(testing::permissionBits(dir.path() / "a"), 0700u);
    EXPECT_EQ(testing::permissionBits(dir.path() / "a" / "b"), 0700u);
    EXPECT_EQ(readFile(file), fullDescriptor().encoded());
  }
}

// A pre-existing container left at 0777 has its mode cut to 0700 by save.
TEST(BridgeDescriptorStoreTest, AContainerOthersCanWriteIsMadeOwnerOnlyFirst) {
  testing::TempDir dir;
  const auto container = dir.path() / "container";
  std::filesystem::create_directory(container);
  ASSERT_EQ(::chmod(container.c_str(), 0777), 0);
  ASSERT_TRUE(BridgeDescriptorStore(container / "bridge.json").save(fullDescriptor()).has_value());
  EXPECT_EQ(testing::permissionBits(container), 0700u);
}

TEST(BridgeDescriptorStoreTest, AContainerOfAnotherUserIsRefusedAndNeverWrittenInto) {
  // chown to another uid needs root. Uid 4242 is only some user other than the one running the
  // test.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  testing::TempDir dir;
  const auto container = dir.path() / "container";
  std::filesystem::create_directory(container);
  ASSERT_EQ(::chmod(container.c_str(), 0777), 0);
  ASSERT_EQ(::chown(container.c_str(), 4242, 4242), 0);
  std::ofstream(container / "bridge.json") << "theirs";

  const auto saved = BridgeDescriptorStore(container / "bridge.json").save(fullDescriptor());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), BridgeDescriptorSaveError(
                               BridgeDescriptorError::containerOwnedByAnotherUser(container)));
  EXPECT_EQ(errorDescription(saved.error()),
            "The folder " + container.string() +
                " belongs to another user, so the bridge does not write into it.");
  // remove must also skip a refused container. The other user's file, its contents and the
  // folder's 0777 mode all stay as they were.
  BridgeDescriptorStore(container / "bridge.json").remove();
  EXPECT_EQ(directoryEntries(container), std::vector<std::string>{"bridge.json"});
  EXPECT_EQ(readFile(container / "bridge.json"), "theirs");
  EXPECT_EQ(testing::permissionBits(container), 0777u);
}

TEST(BridgeDescriptorStoreTest, AFullDiskKeepsThePreviousDescriptorWhole) {
  testing::TempDir dir;
  const auto file = dir.path() / "bridge.json";
  BridgeDescriptorStore store(file);
  BridgeDescriptor first = fullDescriptor();
  first.availableTools.clear();
  ASSERT_TRUE(store.save(first).has_value());
  {
    // The limit equals the size of the first encoding. The full descriptor, with its longer tool
    // list, is larger, so its write hits EFBIG, while the old file still fits.
    testing::ScopedFileSizeLimit full(first.encoded().size());
    const auto saved = store.save(fullDescriptor());
    ASSERT_FALSE(saved.has_value());
    ASSERT_TRUE(std::holds_alternative<BridgeDescriptorError>(saved.error()));
    EXPECT_EQ(std::get<BridgeDescriptorError>(saved.error()),
              BridgeDescriptorError::writeFailed(std::error_code(EFBIG, std::system_category())));
  }
  // The failed save leaves the earlier file whole and removes its own temporary file.
  EXPECT_EQ(readFile(file), first.encoded());
  EXPECT_EQ(directoryEntries(dir.path()), std::vector<std::string>{"bridge.json"});
}

// One entry after each save shows the new text reaches the final name with no temporary file left
// over. A second remove on a missing file reports nothing.
TEST(BridgeDescriptorStoreTest, SavingAgainReplacesTheFileAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  const auto file = dir.path() / "bridge.json";
  BridgeDescriptorStore store(file);
  BridgeDescriptor first = fullDescriptor();
  BridgeDescriptor second = fullDescriptor();
  second.port = 50000;
  second.availableTools.clear();

  ASSERT_TRUE(store.save(first).has_value());
  EXPECT_EQ(directoryEntries(dir.path()), std::vector<std::string>{"bridge.json"});
  ASSERT_TRUE(store.save(second).has_value());
  EXPECT_EQ(directoryEntries(dir.path()), std::vector<std::string>{"bridge.json"});
  EXPECT_EQ(readFile(file), second.encoded());

  store.remove();
  EXPECT_FALSE(std::filesystem::exists(file));
  store.remove();  // already gone: nothing to report
}

TEST(BridgeDescriptorStoreTest, ReportsTheSystemErrorForTheDirectoryAndWriteFailedForTheRename) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "plain") << "x";
  // "plain" is a regular file, so creating "plain/sub" fails and save returns the raw
  // std::error_code, not_a_directory.
  auto blocked =
      BridgeDescriptorStore(dir.path() / "plain" / "sub" / "bridge.json").save(fullDescriptor());
  ASSERT_FALSE(blocked.has_value());
  ASSERT_TRUE(std::holds_alternative<std::error_code>(blocked.error()));
  EXPECT_EQ(std::get<std::error_code>(blocked.error()), std::errc::not_a_directory);

  // A directory where the file belongs: the rename fails and the temporary file goes.
  std::filesystem::create_directories(dir.path() / "c" / "bridge.json" / "inside");
  auto renamed = BridgeDescriptorStore(dir.path() / "c" / "bridge.json").save(fullDescriptor());
  ASSERT_FALSE(renamed.has_value());
  ASSERT_TRUE(std::holds_alternative<BridgeDescriptorError>(renamed.error()));
  const auto& own = std::get<BridgeDescriptorError>(renamed.error());
  // A rename failure is wrapped as writeFailed but keeps the system code, and its description ends
  // with that code's message.
  EXPECT_EQ(own.kind, BridgeDescriptorError::Kind::writeFailed);
  EXPECT_EQ(own.code, std::errc::is_a_directory) << "the system's reason is kept";
  EXPECT_EQ(errorDescription(renamed.error()),
            "The file bridge.json could not be written: " + own.code.message());
  EXPECT_EQ(directoryEntries(dir.path() / "c"), std::vector<std::string>{"bridge.json"});
}

TEST(BridgeDescriptorStoreTest, DefaultFileLivesInTheSharedContainerOfTheDataDirectory) {
  // The test requires XDG_DATA_HOME to be set in the environment. The default path is built from
  // it.
  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(BridgeDescriptorStore::defaultFileURL(),
            std::filesystem::path(data) / "Q4ZT7RW2NX.net.lumquist.mevaro" / "bridge.json");
}

TEST(BridgeDescriptorStoreTest, ProcessStartTimeOfTheBridgeItself) {
  // Pids 0 and -5 give nullopt instead of some other process's time.
  EXPECT_EQ(BridgeDescriptorStore::processStartTime(0), std::nullopt);
  EXPECT_EQ(BridgeDescriptorStore::processStartTime(-5), std::nullopt);
  const auto own = BridgeDescriptorStore::processStartTime(getpid());
  ASSERT_TRUE(own.has_value());
  // The one second of slack allows for the start time being rounded.
  EXPECT_LE(*own, system_clock::now() + std::chrono::seconds(1));
  EXPECT_GT(*own, system_clock::now() - std::chrono::minutes(10));
  EXPECT_EQ(BridgeDescriptorStore::processStartTime(getpid()), own) << "stable between reads";
}

}  // namespace
}  // namespace mevaro
