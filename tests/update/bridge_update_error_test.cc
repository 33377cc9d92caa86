/*
 * Checks the text each BridgeUpdateError kind describes itself with, in English and in Slovak. It
 * also checks that equality compares both kind and payload, and how failureDescription renders a
 * system error next to an update error. The Slovak fixture switches the language through the
 * shared-group defaults and deletes that file afterwards.
 */
#include "update/bridge_update_error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/user_defaults.h"
#include "update/https/update_host.h"
#include "update/update_printers.h"

namespace mevaro {
namespace {

using Kind = BridgeUpdateError::Kind;

// Read once, so every expected message is built around the same update host.
const std::string kHost(updateHost());

// Some distinct kinds share one sentence (unsupportedManifest, malformedManifest and the mismatch
// pairs). The network kind returns its own text unchanged.
TEST(BridgeUpdateErrorTest, EnglishMessages) {
  const struct {
    const char* name;
    BridgeUpdateError error;
    std::string expected;
  } kCases[] = {
      {"httpStatus", BridgeUpdateError::httpStatus(404), kHost + " answered with HTTP 404."},
      {"network passes its text through", BridgeUpdateError::network("Couldn't connect to server"),
       "Couldn't connect to server"},
      {"mountFailed", BridgeUpdateError::mountFailed("a\nb"),
       "The disk image could not be opened: a\nb"},
      {"signatureInvalid", BridgeUpdateError::signatureInvalid("bad key"),
       "The downloaded app is not signed by the Mevaro developer: bad key"},
      {"installFailed", BridgeUpdateError::installFailed("The update could not be saved."),
       "The update could not be installed: The update could not be saved."},
      {"malformedManifest", BridgeUpdateError::simple(Kind::malformedManifest),
       "The update information on " + kHost + " could not be read."},
      {"unsupportedManifest reads like malformedManifest",
       BridgeUpdateError::simple(Kind::unsupportedManifest),
       "The update information on " + kHost + " could not be read."},
      {"untrustedURL", BridgeUpdateError::simple(Kind::untrustedURL),
       "The update points somewhere other than " + kHost + "."},
      {"sizeMismatch", BridgeUpdateError::simple(Kind::sizeMismatch),
       "The downloaded file does not match the published one."},
      {"checksumMismatch", BridgeUpdateError::simple(Kind::checksumMismatch),
       "The downloaded file does not match the published one."},
      {"applicationMissing", BridgeUpdateError::simple(Kind::applicationMissing),
       "The disk image does not contain Mevaro CLI Bridge."},
      {"wrongBundle", BridgeUpdateError::simple(Kind::wrongBundle),
       "The downloaded app is not the published version of Mevaro CLI Bridge."},
      {"buildMismatch", BridgeUpdateError::simple(Kind::buildMismatch),
       "The downloaded app is not the published version of Mevaro CLI Bridge."},
      {"notNotarized", BridgeUpdateError::simple(Kind::notNotarized),
       "The downloaded app did not pass the system's security check."},
      {"notNewer", BridgeUpdateError::simple(Kind::notNewer),
       "The downloaded app is not newer than the one running."},
  };
  for (const auto& c : kCases) {
    // Every check in the loop shares one source line, so the case name is what tells a failure
    // apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.errorDescription(), c.expected);
  }
}

TEST(BridgeUpdateErrorTest, EqualityComparesCaseAndPayload) {
  EXPECT_EQ(BridgeUpdateError::httpStatus(302), BridgeUpdateError::httpStatus(302));
  EXPECT_NE(BridgeUpdateError::httpStatus(302), BridgeUpdateError::httpStatus(301));
  // These two kinds describe themselves with the same sentence but still compare unequal, so
  // equality goes by kind, not by text.
  EXPECT_NE(BridgeUpdateError::simple(Kind::sizeMismatch),
            BridgeUpdateError::simple(Kind::checksumMismatch));
  // An equal payload under different kinds is still unequal.
  EXPECT_NE(BridgeUpdateError::mountFailed("x"), BridgeUpdateError::installFailed("x"));
}

TEST(BridgeUpdateErrorTest, SystemErrorsKeepTheSystemsTextAndPath) {
  const BridgeUpdateFailure failure =
      BridgeSystemError{std::make_error_code(std::errc::permission_denied), "/w/image"};
  // The system's message for the error code comes first, then the path in parentheses.
  EXPECT_EQ(failureDescription(failure), "Permission denied (/w/image)");
  EXPECT_EQ(failureDescription(BridgeUpdateFailure(BridgeUpdateError::httpStatus(500))),
            kHost + " answered with HTTP 500.");
}

class BridgeUpdateErrorSlovakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Setting the shared-group preference is what switches these descriptions to Slovak.
    ASSERT_TRUE(UserDefaults::sharedGroup().set("mevaroInterfaceLanguage", "sk"));
  }
  // Removing the file restores English for tests that run later in the same process.
  void TearDown() override { std::filesystem::remove(UserDefaults::sharedGroup().file()); }
};

TEST_F(BridgeUpdateErrorSlovakTest, MessagesAreTranslatedExceptTheNetworksOwnText) {
  EXPECT_EQ(BridgeUpdateError::httpStatus(503).errorDescription(),
            kHost + " odpovedal kódom HTTP 503.");
  EXPECT_EQ(BridgeUpdateError::simple(Kind::untrustedURL).errorDescription(),
            "Aktualizácia odkazuje inam ako na " + kHost + ".");
  // Text the network layer supplied stays untranslated, even under Slovak.
  EXPECT_EQ(BridgeUpdateError::network("Timeout was reached").errorDescription(),
            "Timeout was reached");
}

}  // namespace
}  // namespace mevaro
