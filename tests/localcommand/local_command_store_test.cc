/*
 * Tests BridgeLocalCommandStore against a UserDefaults domain kept as a JSON file in a temporary
 * directory. The fixture builds the defaults on that file and the store on those defaults. Tests
 * can therefore plant raw values with defaults_.set and read them through store_.configuration(),
 * or save through the store and inspect the file with storedDomain(). The cases cover defaults on
 * a fresh install, per-key type checks, timeout clamping on read, trimming on save, and reads that
 * go back to the file each time.
 */
#include "localcommand/local_command_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace mevaro {
namespace {

using nlohmann::json;

class LocalCommandStoreTest : public ::testing::Test {
 protected:
  // The domain file as written, to see stored types rather than what reads make of them.
  json storedDomain() const {
    std::ifstream in(file_);
    // With exceptions off, a missing or malformed file parses to a discarded value instead of
    // throwing, so a comparison fails rather than aborting the test.
    return json::parse(in, nullptr, false);
  }

  testing::TempDir dir_;
  // Member order matters: dir_ is declared first, so it exists before file_, defaults_ and store_
  // are built from it in turn.
  std::filesystem::path file_ = dir_.path() / "net.lumquist.mevaro.bridge.json";
  UserDefaults defaults_{file_};
  BridgeLocalCommandStore store_{defaults_};
};

TEST_F(LocalCommandStoreTest, FreshInstallationReadsTheDefaults) {
  const BridgeLocalCommandConfiguration configuration = store_.configuration();
  EXPECT_EQ(configuration, BridgeLocalCommandConfiguration{});
  EXPECT_EQ(configuration.timeoutSeconds, 600);
  EXPECT_FALSE(configuration.isEnabled);
  EXPECT_EQ(configuration.availability(), BridgeLocalCommandAvailability::notSetUp);
}

TEST_F(LocalCommandStoreTest, ReadsEachKeyByItsTypeAndClampsTheTimeout) {
  static const struct {
    const char* name;
    const char* key;
    json stored;
    BridgeLocalCommandConfiguration expected;
  } kCases[] = {
      {"timeout 0", "BridgeLocalCommandTimeoutSeconds", 0, {"", {}, 10, false}},
      {"timeout -5", "BridgeLocalCommandTimeoutSeconds", -5, {"", {}, 10, false}},
      {"timeout 60", "BridgeLocalCommandTimeoutSeconds", 60, {"", {}, 60, false}},
      {"timeout 601", "BridgeLocalCommandTimeoutSeconds", 601, {"", {}, 600, false}},
      {"timeout 3600", "BridgeLocalCommandTimeoutSeconds", 3600, {"", {}, 600, false}},
      {"timeout text \"60\"", "BridgeLocalCommandTimeoutSeconds", "60", {"", {}, 600, false}},
      {"timeout 60.5", "BridgeLocalCommandTimeoutSeconds", 60.5, {"", {}, 600, false}},
      {"timeout true", "BridgeLocalCommandTimeoutSeconds", true, {"", {}, 600, false}},
      {"timeout beyond 64 bits",
       "BridgeLocalCommandTimeoutSeconds",
       json::parse("18446744073709551615"),
       {"", {}, 600, false}},
      {"path",
       "BridgeLocalCommandExecutablePath",
       "/usr/bin/ollama",
       {"/usr/bin/ollama", {}, 600, false}},
      {"path as a number", "BridgeLocalCommandExecutablePath", 7, {}},
      {"arguments",
       "BridgeLocalCommandArguments",
       json::array({"run", " x "}),
       {"", {"run", " x "}, 600, false}},
      {"arguments as one string", "BridgeLocalCommandArguments", "run", {}},
      {"arguments with a number", "BridgeLocalCommandArguments", json::array({"run", 3}), {}},
      {"enabled", "BridgeLocalCommandEnabled", true, {"", {}, 600, true}},
      {"enabled as 1", "BridgeLocalCommandEnabled", 1, {}},
      {"enabled as text", "BridgeLocalCommandEnabled", "true", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty domain so only its one key is stored, and every other field
    // in the expected row is the default.
    std::filesystem::remove(file_);
    ASSERT_TRUE(defaults_.set(c.key, c.stored));
    EXPECT_EQ(store_.configuration(), c.expected);
  }
}

TEST_F(LocalCommandStoreTest, SavesTrimmedPathAndUnclampedTimeout) {
  // The timeout 5 is below the read clamp, and the path carries spaces and a newline, so this
  // shows what save itself does to each field.
  store_.save({"  /opt/llm/run \n", {" a ", "", "b"}, 5, true});

  const json stored = storedDomain();
  EXPECT_EQ(stored, (json{{"BridgeLocalCommandExecutablePath", "/opt/llm/run"},
                          {"BridgeLocalCommandArguments", json::array({" a ", "", "b"})},
                          {"BridgeLocalCommandTimeoutSeconds", 5},
                          {"BridgeLocalCommandEnabled", true}}));
  // A floating-point 5.0 would still compare equal above, but reads reject non-integer timeouts
  // (the 60.5 case), so the stored type must be integer.
  EXPECT_TRUE(stored["BridgeLocalCommandTimeoutSeconds"].is_number_integer());

  const BridgeLocalCommandConfiguration read = store_.configuration();
  // Read back, the stored 5 is raised to 10. The arguments keep their padding and the empty entry,
  // because only the path is trimmed.
  EXPECT_EQ(read, (BridgeLocalCommandConfiguration{"/opt/llm/run", {" a ", "", "b"}, 10, true}));
}

TEST_F(LocalCommandStoreTest, TrimsEveryKindOfSpaceAndBreakFromThePath) {
  store_.save({"\xE2\x80\xA8\t\xC2\xA0/bin/tool x\r\n\xC2\x85", {}, 600, false});
  // Everything before and after the path is stripped, while the space between "/bin/tool" and "x"
  // survives.
  EXPECT_EQ(store_.configuration().executablePath, "/bin/tool x");
}

TEST_F(LocalCommandStoreTest, ReadsAfreshAndLeavesOtherKeysAlone) {
  ASSERT_TRUE(defaults_.set("BridgeAutomaticUpdateChecks", true));
  store_.save({"/a", {}, 30, true});
  // A second store with its own UserDefaults on the same file. store_ then sees its writes, so
  // configuration() reads the file rather than a cached copy.
  BridgeLocalCommandStore other(UserDefaults{file_});
  other.save({"/b", {"x"}, 40, false});

  EXPECT_EQ(store_.configuration(), (BridgeLocalCommandConfiguration{"/b", {"x"}, 40, false}));
  // The unrelated key survives both saves, so a save writes its own keys without replacing the
  // domain.
  EXPECT_EQ(storedDomain()["BridgeAutomaticUpdateChecks"], true);
}

}  // namespace
}  // namespace mevaro
