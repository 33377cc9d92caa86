#pragma once

// A compiled gettext catalog (the .mo format msgfmt writes), read in place: the catalog keeps
// views into the bytes it was read from, which must outlive it. Either byte order is accepted.
// Messages are found by their English text (msgid) and, where they have one, their context
// (msgctxt); a message with plural forms answers with the form its catalog's plural rule
// (the header's Plural-Forms, see plural_rule.h) picks for a count.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/plural_rule.h"

namespace mevaro {

class MessageCatalog {
 public:
  // Reads the catalog in `bytes`. Nothing (the language stays English) when the bytes are not
  // a catalog: a wrong magic number or major revision, a table or string outside the bytes, or
  // a string without its terminating NUL. A header whose Plural-Forms cannot be read leaves
  // the catalog readable, but without plural forms (see findPlural). Pure.
  static std::optional<MessageCatalog> read(std::span<const unsigned char> bytes);

  // The translation of `english` in `context` (none when empty); for a message with plural
  // forms, its first form. Nothing when the catalog has none, or an empty one, and never for
  // the header (empty `english`). Thread-safe (const).
  std::optional<std::string_view> find(std::string_view english,
                                       std::string_view context = {}) const;

  // The form for the count `n` of the message whose singular English text is `english`.
  // Nothing when the catalog has no such message with plural forms, its Plural-Forms could
  // not be read or does not pick a form for `n`, or the picked form is missing or empty; the
  // caller then shows the English singular or plural. Thread-safe (const).
  std::optional<std::string_view> findPlural(std::string_view english, unsigned long n,
                                             std::string_view context = {}) const;

  // The catalog's plural rule; nothing when its Plural-Forms could not be read.
  const std::optional<PluralRule>& pluralRule() const { return pluralRule_; }

 private:
  struct Entry {
    std::string_view key;           // "context\x04msgid", or the msgid alone
    std::string_view translations;  // the forms, separated by NUL
    bool plural = false;
  };
  const Entry* entry(std::string_view english, std::string_view context) const;

  std::vector<Entry> entries_;  // sorted by key
  std::optional<PluralRule> pluralRule_;
};

}  // namespace mevaro
