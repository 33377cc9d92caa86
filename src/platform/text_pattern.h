#pragma once

// A regular expression in ICU syntax, compiled once and shareable between threads: every
// search makes its own matcher.

#include <memory>
#include <string>
#include <string_view>

namespace mevaro {

class TextPattern {
 public:
  enum class Case { sensitive, insensitive };

  // An expression that does not compile gives a pattern that never matches and replaces
  // nothing (a programming error, caught by the tests of its users).
  explicit TextPattern(std::u16string_view expression, Case matching = Case::sensitive);
  ~TextPattern();
  TextPattern(const TextPattern&) = delete;
  TextPattern& operator=(const TextPattern&) = delete;

  // Whether the UTF-8 text holds a match anywhere.
  bool foundIn(std::string_view utf8) const;
  // The UTF-8 text with every match removed.
  std::string removingAll(std::string_view utf8) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace mevaro
