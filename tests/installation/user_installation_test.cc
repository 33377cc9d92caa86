/*
 * Checks that an installation record survives an encode and decode round trip, that decoding
 * refuses text the encoder would not produce, and that `replaceKeyValue` changes only the value of
 * the exact key named.
 */
#include "installation/user_installation.h"

#include <gtest/gtest.h>

namespace mevaro {
namespace {

TEST(UserInstallationRecordTest, RoundTripsAndRefusesWhatItDidNotWrite) {
  const InstallationRecord record{{"/h/.local", "/h/.local/bin"}, {"/h/.local/bin/mevaro-bridge"}};
  EXPECT_EQ(decodeInstallationRecord(encodeInstallationRecord(record)), record);
  // Each text breaks one rule: it is not JSON, has a format other than 1, holds a relative path,
  // lacks a list, or holds a non-string entry.
  static const struct {
    const char* name;
    const char* text;
  } kRefused[] = {
      {"not JSON", "{"},
      {"another format", R"({"format":2,"directories":[],"files":[]})"},
      {"a relative path", R"({"format":1,"directories":[],"files":["bin/x"]})"},
      {"a list missing", R"({"format":1,"files":[]})"},
      {"not a string", R"({"format":1,"directories":[1],"files":[]})"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeInstallationRecord(c.text), std::nullopt);
  }
}

TEST(UserInstallationRecordTest, ReplacesOnlyTheNamedKeysValue) {
  static const struct {
    const char* name;
    const char* entry;
    const char* expected;
  } kCases[] = {
      {"the key", "[Desktop Entry]\nExec=/usr/bin/x\nIcon=i\n",
       "[Desktop Entry]\nExec=\"/new\"\nIcon=i\n"},
      {"a longer key with the same start", "TryExec=/a\nExec=/b", "TryExec=/a\nExec=\"/new\""},
      {"a key that only starts the same", "Executable=/a\n", "Executable=/a\n"},
      {"no key", "[Service]\n", "[Service]\n"},
  };
  // "TryExec" ends in "Exec" and "Executable" begins with it, yet only a line whose key is exactly
  // "Exec" changes. All other text, including a final line break or the lack of one, is kept.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replaceKeyValue(c.entry, "Exec", "\"/new\""), c.expected);
  }
}

}  // namespace
}  // namespace mevaro
