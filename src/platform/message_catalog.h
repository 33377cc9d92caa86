#pragma once

// A compiled gettext catalog (the .mo format msgfmt writes), read in place: the catalog keeps
// views into the bytes it was read from, which must outlive it. Either byte order is accepted.
// Messages are found by their English text (msgid). The bridge's texts have neither context
// nor plural forms: a message with a context (msgctxt) is not found by its text alone, and
// one with plural forms answers with its first form.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace mevaro {

class MessageCatalog {
 public:
  // Reads the catalog in `bytes`. Nothing (the language stays English) when the bytes are not
  // a catalog: a wrong magic number or major revision, a table or string outside the bytes, or
  // a string without its terminating NUL. Pure.
  static std::optional<MessageCatalog> read(std::span<const unsigned char> bytes);

  // The translation of `english`. Nothing when the catalog has none, or an empty one, and
  // never for the header (empty `english`). Thread-safe (const).
  std::optional<std::string_view> find(std::string_view english) const;

 private:
  struct Entry {
    std::string_view key;          // the msgid ("context\x04msgid" with a context)
    std::string_view translation;  // the first of its forms
  };

  std::vector<Entry> entries_;  // sorted by key
};

}  // namespace mevaro
