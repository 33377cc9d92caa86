#include "platform/message_catalog.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace mevaro {

namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::size_t kHeaderSize = 28;  // magic, revision, count, two table offsets, hash table
constexpr std::size_t kEntrySize = 8;    // length, offset

class Reader {
 public:
  explicit Reader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

  // Settles the byte order from the magic number.
  bool start() {
    if (bytes_.size() < kHeaderSize) return false;
    if (word(0) == kMagic) return true;
    swapped_ = true;
    return word(0) == kMagic;
  }

  // The 32-bit word at `at`, which the caller has checked lies within the bytes.
  std::uint32_t word(std::size_t at) const {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::size_t shift = swapped_ ? 3 - i : i;
      value |= static_cast<std::uint32_t>(bytes_[at + i]) << (8 * shift);
    }
    return value;
  }

  // String `index` of the table at `table`: its length and offset, then that many bytes and a
  // NUL, all inside the bytes.
  std::optional<std::string_view> string(std::size_t table, std::size_t index) const {
    const std::size_t entry = table + index * kEntrySize;
    if (entry > bytes_.size() || bytes_.size() - entry < kEntrySize) return std::nullopt;
    const std::size_t length = word(entry);
    const std::size_t offset = word(entry + 4);
    if (offset > bytes_.size() || bytes_.size() - offset <= length) return std::nullopt;
    if (bytes_[offset + length] != 0) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes_.data()) + offset, length);
  }

 private:
  std::span<const unsigned char> bytes_;
  bool swapped_ = false;
};

}  // namespace

std::optional<MessageCatalog> MessageCatalog::read(std::span<const unsigned char> bytes) {
  Reader reader(bytes);
  if (!reader.start()) return std::nullopt;
  // Revisions 0 and 1 share this layout; a new major revision may not.
  if ((reader.word(4) >> 16) > 1) return std::nullopt;
  const std::size_t count = reader.word(8);
  const std::size_t originals = reader.word(12);
  const std::size_t translations = reader.word(16);
  // Each entry takes 8 bytes of each table, so a count beyond the bytes is refused before any
  // memory is reserved for it.
  if (count > bytes.size() / kEntrySize) return std::nullopt;

  MessageCatalog catalog;
  catalog.entries_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto original = reader.string(originals, i);
    const auto translated = reader.string(translations, i);
    if (!original || !translated) return std::nullopt;
    // A message with plural forms is stored as "singular\0plural" and its forms one after
    // another, NUL between them; it is found by its singular and answers with its first form.
    const std::string_view key = original->substr(0, original->find('\0'));
    const std::string_view first = translated->substr(0, translated->find('\0'));
    if (key.empty() || first.empty()) continue;  // the header, or an untranslated message
    catalog.entries_.push_back(Entry{key, first});
  }
  // msgfmt writes the originals sorted; sorting here spares relying on it.
  std::sort(catalog.entries_.begin(), catalog.entries_.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
  return catalog;
}

std::optional<std::string_view> MessageCatalog::find(std::string_view english) const {
  if (english.empty()) return std::nullopt;
  const auto it = std::lower_bound(
      entries_.begin(), entries_.end(), english,
      [](const Entry& entry, std::string_view wanted) { return entry.key < wanted; });
  if (it == entries_.end() || it->key != english) return std::nullopt;
  return it->translation;
}

}  // namespace mevaro
