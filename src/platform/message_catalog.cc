#include "platform/message_catalog.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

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

// The value of the header field `name` ("Plural-Forms"), which is one line of the header.
std::optional<std::string_view> headerField(std::string_view header, std::string_view name) {
  std::size_t at = 0;
  while (at < header.size()) {
    const std::size_t end = std::min(header.find('\n', at), header.size());
    const std::string_view line = header.substr(at, end - at);
    if (line.size() > name.size() && line.substr(0, name.size()) == name &&
        line[name.size()] == ':') {
      return line.substr(name.size() + 1);
    }
    at = end + 1;
  }
  return std::nullopt;
}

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
  catalog.pluralRule_ = PluralRule();
  catalog.entries_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto original = reader.string(originals, i);
    const auto translated = reader.string(translations, i);
    if (!original || !translated) return std::nullopt;
    // A message with plural forms is stored as "singular\0plural"; it is found by its
    // singular, as gettext finds it.
    const std::size_t nul = original->find('\0');
    const std::string_view key = original->substr(0, nul);
    if (key.empty()) {
      if (const auto field = headerField(*translated, "Plural-Forms")) {
        catalog.pluralRule_ = PluralRule::parse(*field);
      }
      continue;
    }
    if (translated->empty()) continue;
    catalog.entries_.push_back(Entry{key, *translated, nul != std::string_view::npos});
  }
  // msgfmt writes the originals sorted; sorting here spares relying on it.
  std::sort(catalog.entries_.begin(), catalog.entries_.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
  return catalog;
}

const MessageCatalog::Entry* MessageCatalog::entry(std::string_view english,
                                                   std::string_view context) const {
  if (english.empty()) return nullptr;
  std::string withContext;
  std::string_view key = english;
  if (!context.empty()) {
    withContext.append(context).push_back('\x04');
    withContext.append(english);
    key = withContext;
  }
  const auto it = std::lower_bound(
      entries_.begin(), entries_.end(), key,
      [](const Entry& entry, std::string_view wanted) { return entry.key < wanted; });
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::string_view> MessageCatalog::find(std::string_view english,
                                                     std::string_view context) const {
  const Entry* found = entry(english, context);
  if (found == nullptr) return std::nullopt;
  const std::string_view first = found->translations.substr(0, found->translations.find('\0'));
  if (first.empty()) return std::nullopt;
  return first;
}

std::optional<std::string_view> MessageCatalog::findPlural(std::string_view english,
                                                           unsigned long n,
                                                           std::string_view context) const {
  const Entry* found = entry(english, context);
  if (found == nullptr || !found->plural || !pluralRule_) return std::nullopt;
  const auto form = pluralRule_->formFor(n);
  if (!form) return std::nullopt;
  std::string_view rest = found->translations;
  for (std::size_t i = 0; i < *form; ++i) {
    const std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(nul + 1);
  }
  const std::string_view picked = rest.substr(0, rest.find('\0'));
  if (picked.empty()) return std::nullopt;
  return picked;
}

}  // namespace mevaro
