#pragma once

// A reader of one JSON text held in memory, value by value, that keeps nothing of what it
// reads: at each value the caller decides whether to take its text, step into it or skip it.
// A skipped value is checked all the same, so a text the scanner gets through to finish() is
// well-formed wherever the caller looked. Pure: no I/O, no shared state, no allocation; one
// scanner per thread.
//
// The texts accepted are exactly the JSON texts of RFC 8259, with these details: a UTF-8 byte
// order mark may open the text, a NUL byte after the top-level value ends the text (whatever
// follows it is not looked at), a number whose value does not fit in a double (1e400) is a
// fault, and containers may nest at most `maximumDepth` levels (the outermost is level 1).
//
// The scanner never goes back to a byte it has passed, so the caller may write over the bytes
// before position() while it reads (the completion body writes its prompt there).
//
// Each read function starts at the first byte of its value (white space already skipped) and
// leaves the position just after the value. On a fault it records it in fault() and returns
// false; a caller then returns false in turn, and the scanner is not used further.

#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>

namespace mevaro {

class JsonScanner {
 public:
  enum class Fault {
    none,
    malformed,  // not JSON: bad UTF-8, grammar, escape, surrogate, or a number beyond a double
    tooDeep,    // containers nest deeper than the scanner's maximumDepth
  };

  // Where a string's text goes: `append` receives it in pieces, escapes decoded.
  struct NoText {
    void append(const char*, std::size_t) {}
  };
  // Keeps at most shortLength bytes of a text: enough to tell it from the short words a caller
  // looks for (member names, a "type"), without allocating.
  class ShortText {
   public:
    static constexpr std::size_t shortLength = 8;
    void append(const char* bytes, std::size_t size) {
      if (size > shortLength - size_) {
        overflowed_ = true;
        return;
      }
      std::memcpy(buffer_ + size_, bytes, size);
      size_ += size;
    }
    // Nothing when the text was longer than shortLength bytes.
    std::optional<std::string_view> text() const {
      if (overflowed_) return std::nullopt;
      return std::string_view(buffer_, size_);
    }

   private:
    char buffer_[shortLength] = {};
    std::size_t size_ = 0;
    bool overflowed_ = false;
  };

  JsonScanner(std::string_view text, int maximumDepth)
      : p_(text.data()), end_(text.data() + text.size()), maximumDepth_(maximumDepth) {}

  // Checks the encoding of the text up to its first NUL byte (a bad sequence anywhere there is
  // a fault before anything is read), then steps over a byte order mark and white space to
  // the top-level value. Bytes after a NUL are never read, so their encoding does not count.
  [[nodiscard]] bool start();
  // After the top-level value: whether nothing but white space follows it, or a NUL byte and
  // anything after that.
  [[nodiscard]] bool finish();

  // Whether the value at the position opens with `c`.
  bool at(char c) const { return p_ < end_ && *p_ == c; }
  const char* position() const { return p_; }
  Fault fault() const { return fault_; }

  // An object: calls `member(key)` for each member in order, with the position at the
  // member's value, which `member` must read or skip. `key` is the member name's text when
  // it is at most ShortText::shortLength bytes long, otherwise nothing.
  template <class Member>
  [[nodiscard]] bool readObject(Member&& member) {
    return readMembers<true>(member);
  }

  // An array: calls `element()` for each element in order, with the position at it.
  template <class Element>
  [[nodiscard]] bool readArray(Element&& element) {
    if (!enter()) return false;
    ++p_;  // '['
    skipWhitespace();
    if (closes(']')) return true;
    for (;;) {
      skipWhitespace();
      if (!element()) return false;
      skipWhitespace();
      if (at(',')) {
        ++p_;
      } else if (closes(']')) {
        return true;
      } else {
        return malformed();
      }
    }
  }

  // A string: its text goes to `sink.append(const char*, std::size_t)` in pieces.
  template <class Sink>
  [[nodiscard]] bool readString(Sink& sink) {
    ++p_;  // '"'
    for (;;) {
      const char* const special = findSpecialInString(p_, end_);
      sink.append(p_, static_cast<std::size_t>(special - p_));
      p_ = special;
      if (p_ == end_) return malformed();
      const char c = *p_++;
      if (c == '"') return true;
      if (c != '\\') return malformed();  // a control character
      char decoded[4];
      const std::size_t size = readEscape(decoded);
      if (size == 0) return malformed();
      sink.append(decoded, size);
    }
  }

  // Any value, checked and not kept.
  [[nodiscard]] bool skipValue();

 private:
  template <bool keepKeys, class Member>
  bool readMembers(Member& member) {
    if (!enter()) return false;
    ++p_;  // '{'
    skipWhitespace();
    if (closes('}')) return true;
    for (;;) {
      skipWhitespace();
      if (!at('"')) return malformed();
      std::optional<std::string_view> key;
      ShortText name;  // outlives `key`, which points into it
      if constexpr (keepKeys) {
        if (!readString(name)) return false;
        key = name.text();
      } else {
        NoText ignored;
        if (!readString(ignored)) return false;
      }
      skipWhitespace();
      if (!at(':')) return malformed();
      ++p_;
      skipWhitespace();
      if (!member(key)) return false;
      skipWhitespace();
      if (at(',')) {
        ++p_;
      } else if (closes('}')) {
        return true;
      } else {
        return malformed();
      }
    }
  }

  // One more level of nesting, within the limit.
  bool enter() {
    if (++depth_ > maximumDepth_) {
      fault_ = Fault::tooDeep;
      return false;
    }
    return true;
  }
  bool closes(char c) {
    if (!at(c)) return false;
    ++p_;
    --depth_;
    return true;
  }
  bool malformed() {
    fault_ = Fault::malformed;
    return false;
  }
  void skipWhitespace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(std::string_view word);
  bool skipDigits();
  bool skipNumber();
  // After a backslash: writes the escape's text to `decoded` and returns its size, or 0 for a
  // bad escape.
  std::size_t readEscape(char (&decoded)[4]);
  bool readHex4(char32_t& value);

  // The first quote, backslash or control byte in [p, end), or end.
  static const char* findSpecialInString(const char* p, const char* end);

  const char* p_;
  const char* const end_;
  const int maximumDepth_;
  int depth_ = 0;
  Fault fault_ = Fault::none;
};

}  // namespace mevaro
