/*
 * Tests MessageCatalog::read, which parses compiled gettext catalog bytes in either byte order,
 * and find, which looks a message up by its exact original text. The compiled helper builds such
 * bytes from pairs, so one test can spoil a single field at a time and check that read refuses the
 * result. A last test reads every catalog the build embeds. The catalog keeps views into the
 * bytes, so the bytes must outlive it.
 */
#include "platform/message_catalog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/embedded_catalogs.h"

namespace mevaro {
namespace {

using namespace std::string_literals;

using Entries = std::vector<std::pair<std::string, std::string>>;

// A catalog laid out as msgfmt lays it out: header, the two tables, then the strings.
std::vector<unsigned char> compiled(const Entries& entries, bool bigEndian = false) {
  std::vector<unsigned char> bytes;
  const auto put = [&](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      // Little-endian writes the lowest byte first with shifts 0, 8, 16 and 24, and big-endian
      // reverses the shifts, so 28 becomes 1C 00 00 00 or 00 00 00 1C.
      const int shift = bigEndian ? 24 - 8 * i : 8 * i;
      bytes.push_back(static_cast<unsigned char>(value >> shift));
    }
  };
  const auto count = static_cast<std::uint32_t>(entries.size());
  // Seven words make the 28-byte header. They are the magic word, revision 0, the message count,
  // the originals table offset (right after the header), the translations table offset, and a hash
  // table of size zero placed where the strings begin.
  put(0x950412de);
  put(0);
  put(count);
  put(28);
  put(28 + 8 * count);
  put(0);
  put(28 + 16 * count);
  // Each table entry is 8 bytes (length and offset), and there are two tables, so with the 7
  // entries below the strings start at 28 + 16 * 7 = 140.
  std::uint32_t at = 28 + 16 * count;
  std::string strings;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> originals, translations;
  for (const auto& [english, translated] : entries) {
    // The recorded length leaves out the NUL that follows each string, while the offset moves past
    // it: "Quit" is stored with length 4 and advances at by 5.
    originals.emplace_back(static_cast<std::uint32_t>(english.size()), at);
    strings += english + '\0';
    at += static_cast<std::uint32_t>(english.size() + 1);
  }
  for (const auto& [english, translated] : entries) {
    translations.emplace_back(static_cast<std::uint32_t>(translated.size()), at);
    strings += translated + '\0';
    at += static_cast<std::uint32_t>(translated.size() + 1);
  }
  // All originals' entries come before all translations' entries, matching the two table offsets
  // written into the header.
  for (const auto& table : {originals, translations}) {
    for (const auto& [length, offset] : table) {
      put(length);
      put(offset);
    }
  }
  bytes.insert(bytes.end(), strings.begin(), strings.end());
  return bytes;
}

// The empty original is the header entry, \x04 separates a context from its text, and embedded
// NULs separate plural forms. Those literals use the s suffix so the NULs stay in the strings.
const Entries kEntries = {
    {"", "Content-Type: text/plain; charset=UTF-8\nLanguage: cs\n"},
    {"Quit", "Ukon\xC4\x8Dit"},
    {"Settings\xE2\x80\xA6", "Nastaven\xC3\xAD\xE2\x80\xA6"},
    {"Untranslated", ""},
    {"menu\x04Quit"s, "Zav\xC5\x99\xC3\xADt"},
    {"{1} file\0{1} files"s, "{1} soubor\0{1} soubory\0{1} soubor\xC5\xAF"s},
    {"{1} tool\0{1} tools"s, "\0{1} n\xC3\xA1stroje\0"s},
};

TEST(MessageCatalogTest, FindsMessagesByTheirTextInEitherByteOrder) {
  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    const auto bytes = compiled(kEntries, bigEndian);  // the catalog keeps views into them
    const auto catalog = MessageCatalog::read(bytes);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->find("Quit"), "Ukon\xC4\x8Dit");
    EXPECT_EQ(catalog->find("Settings\xE2\x80\xA6"), "Nastaven\xC3\xAD\xE2\x80\xA6");
    // Neither the header, an empty translation nor a near miss answers; "Quit" in a context
    // did not answer for "Quit" above.
    EXPECT_EQ(catalog->find(""), std::nullopt);
    EXPECT_EQ(catalog->find("Untranslated"), std::nullopt);
    EXPECT_EQ(catalog->find("Quit "), std::nullopt);
    // A message with plural forms is found by its singular and answers with its first form,
    // none when that is empty.
    EXPECT_EQ(catalog->find("{1} file"), "{1} soubor");
    EXPECT_EQ(catalog->find("{1} files"), std::nullopt);
    EXPECT_EQ(catalog->find("{1} tool"), std::nullopt);
  }
}

TEST(MessageCatalogTest, RefusesBytesThatAreNotACatalog) {
  const auto good = compiled(kEntries);
  // Words are written little-endian, matching the default order of the good bytes.
  const auto setWord = [](std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> 8 * i);
  };
  // Offsets used below: 8 is the count, 12 and 16 are the two table offsets, and 28 + 8 and 28 +
  // 12 are the first original's length and offset.
  static const struct {
    const char* name;
    std::function<void(std::vector<unsigned char>&)> spoil;
  } kCases[] = {
      {"empty", [](auto& b) { b.clear(); }},
      {"header cut short", [](auto& b) { b.resize(27); }},
      {"wrong magic", [&](auto& b) { setWord(b, 0, 0x950412df); }},
      {"major revision 2", [&](auto& b) { setWord(b, 4, 0x00020000); }},
      {"count beyond the bytes", [&](auto& b) { setWord(b, 8, 0x40000000); }},
      {"originals table outside", [&](auto& b) { setWord(b, 12, 0xfffffff0); }},
      {"translations table outside", [&](auto& b) { setWord(b, 16, 0xfffffff0); }},
      {"string outside", [&](auto& b) { setWord(b, 28 + 12, 0xfffffff0); }},
      {"string longer than the bytes", [&](auto& b) { setWord(b, 28 + 8, 0xfffffff0); }},
      {"string without its NUL", [](auto& b) { b.back() = 'x'; }},
      {"last string cut", [](auto& b) { b.pop_back(); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case spoils its own copy of the good bytes, so one case's damage never reaches the
    // next.
    auto bytes = good;
    c.spoil(bytes);
    EXPECT_FALSE(MessageCatalog::read(bytes));
  }
  // The untouched bytes still read, so each refusal above comes from its own spoiling alone.
  EXPECT_TRUE(MessageCatalog::read(good));
}

// Every catalog the build embeds reads, with its translations.
TEST(MessageCatalogTest, ReadsEveryEmbeddedCatalog) {
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(embeddedCatalogs().empty());
  for (const EmbeddedCatalog& embedded : embeddedCatalogs()) {
    SCOPED_TRACE(embedded.language);
    const auto catalog = MessageCatalog::read(embedded.bytes);
    ASSERT_TRUE(catalog);
    // find gives nothing for an empty translation, so this passes only when the catalog really
    // translates the message.
    EXPECT_TRUE(catalog->find("Quit Mevaro CLI Bridge?"));
  }
}

}  // namespace
}  // namespace mevaro
