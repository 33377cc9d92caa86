#pragma once

// The plural rule of a gettext catalog: the value of its header's Plural-Forms field, for
// example "nplurals=3; plural=(n==1) ? 0 : (n>=2 && n<=4) ? 1 : 2;", which picks the form of a
// message for a count n. The expression is C's, over unsigned long: n, decimal numbers,
// parentheses, ! * / % + - < > <= >= == != && || and ?:.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mevaro {

class PluralRule {
 public:
  // Without a Plural-Forms field gettext takes two forms, the first for n == 1.
  PluralRule() = default;

  // Reads the value of a Plural-Forms field. Nothing when nplurals is missing or not 1 to 100,
  // or the plural expression is missing, does not parse to its end, or nests deeper than 100.
  // Pure.
  static std::optional<PluralRule> parse(std::string_view field);

  std::size_t count() const { return count_; }

  // The form for `n`: nothing when the expression divides by zero on the branch it takes or
  // picks a form at or beyond count(). Pure.
  std::optional<std::size_t> formFor(unsigned long n) const;

 private:
  std::size_t count_ = 2;
  std::string expression_ = "n != 1";
};

}  // namespace mevaro
