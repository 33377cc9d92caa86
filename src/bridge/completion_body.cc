#include "bridge/completion_body.h"

#include <locale.h>

#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mevaro {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The keys the endpoint looks for; every other key is `other`.
enum class Key { other, stream, model, messages, content, type, text };

Key keyNamed(std::string_view name) {
  if (name == "stream") return Key::stream;
  if (name == "model") return Key::model;
  if (name == "messages") return Key::messages;
  if (name == "content") return Key::content;
  if (name == "type") return Key::type;
  if (name == "text") return Key::text;
  return Key::other;
}

// Where a string's text goes while it is read: nowhere, into a string, or into a short
// buffer that only tells whether the text equals a given word.
struct NoSink {
  void append(const char*, std::size_t) {}
};
struct StringSink {
  std::string& text;
  void append(const char* bytes, std::size_t size) { text.append(bytes, size); }
};
// The prompt, written over the body's own bytes from its start. The text of a JSON string is
// never longer than the string, and a separator is written only after more bytes of JSON
// than it has, so the writing never overtakes the reading.
class PromptWriter {
 public:
  explicit PromptWriter(char* base) : base_(base) {}
  std::size_t size() const { return size_; }
  void truncate(std::size_t size) { size_ = size; }
  void append(const char* bytes, std::size_t size) {
    std::memmove(base_ + size_, bytes, size);
    size_ += size;
  }

 private:
  char* const base_;
  std::size_t size_ = 0;
};
class ShortSink {
 public:
  void append(const char* bytes, std::size_t size) {
    if (size > sizeof buffer_ - size_) {
      overflowed_ = true;
      return;
    }
    std::memcpy(buffer_ + size_, bytes, size);
    size_ += size;
  }
  // Nothing when the text was longer than any word asked about.
  std::optional<std::string_view> text() const {
    if (overflowed_) return std::nullopt;
    return std::string_view(buffer_, size_);
  }

 private:
  char buffer_[8] = {};  // "messages", the longest key looked for
  std::size_t size_ = 0;
  bool overflowed_ = false;
};

bool isSpecialInString(char c) {
  return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

// The first quote, backslash or control character in [p, end), or end. A prompt is one long
// string, so this loop is where a large body spends its time: sixteen bytes at a step.
const char* findSpecialInString(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A byte is at most 0x1F when the unsigned minimum with 0x1F leaves it unchanged.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes);
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && !isSpecialInString(*p)) ++p;
  return p;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <class Sink>
void appendUTF8(Sink& sink, std::uint32_t c) {
  char bytes[4];
  std::size_t size = 0;
  if (c < 0x80) {
    bytes[size++] = static_cast<char>(c);
  } else if (c < 0x800) {
    bytes[size++] = static_cast<char>(0xC0 | (c >> 6));
    bytes[size++] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    bytes[size++] = static_cast<char>(0xE0 | (c >> 12));
    bytes[size++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[size++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    bytes[size++] = static_cast<char>(0xF0 | (c >> 18));
    bytes[size++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes[size++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[size++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  sink.append(bytes, size);
}

// Whether the number in [begin, end) (valid JSON grammar) is within a double's range. Read
// in the C locale, whatever the process's locale says the decimal point is.
bool fitsInDouble(const char* begin, const char* end) {
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string number(begin, end);
  return std::isfinite(::strtod_l(number.c_str(), nullptr, cLocale));
}

// A reader over the whole body. Each read function starts at the first byte of its value
// (after white space) and leaves the position after it; on a fault it records the error and
// returns false, and every caller returns false in turn.
class BodyReader {
 public:
  explicit BodyReader(std::string body)
      : text_(std::move(body)),
        p_(text_.data()),
        end_(text_.data() + text_.size()),
        prompt_(text_.data()) {}

  Result<CompletionBody, CompletionBodyError> read() {
    if (!start()) return makeUnexpected(CompletionBodyError::notAnObject);
    // Whatever else the top level is, the answer is the same: no need to read it.
    if (p_ == end_ || *p_ != '{') return makeUnexpected(CompletionBodyError::notAnObject);

    CompletionBody body;
    const bool read = readObject(true, [&](Key key) {
      switch (key) {
        case Key::stream:
          skipWhitespace();
          body.stream =
              std::string_view(p_, static_cast<std::size_t>(end_ - p_)).starts_with("true");
          return skipValue();
        case Key::model:
          return readModel(body.model);
        case Key::messages:
          return readMessages(body);
        default:
          return skipValue();
      }
    });
    if (!read) return makeUnexpected(error_);
    if (!finish()) return makeUnexpected(CompletionBodyError::notAnObject);
    body.promptText = takePrompt();
    return body;
  }

  std::string readMessagesAlone() {
    if (!start()) return {};
    depth_ = 1;  // where "messages" sits in a body
    CompletionBody body;
    if (!at('[') || !readMessages(body) || !finish()) return {};
    return takePrompt();
  }

 private:
  // The body's bytes, cut to the prompt written over them. A prompt much shorter than the
  // body moves to an allocation of its own, so the body's memory goes at once.
  std::string takePrompt() {
    text_.resize(prompt_.size());
    if (text_.size() < text_.capacity() / 2) text_.shrink_to_fit();
    return std::move(text_);
  }

  // Checks the encoding and goes to the first value. Bytes after a NUL are never read (the
  // NUL ends the text or is a fault itself), so their encoding does not count.
  bool start() {
    const void* nul = std::memchr(p_, '\0', static_cast<std::size_t>(end_ - p_));
    const char* const checkedEnd = nul != nullptr ? static_cast<const char*>(nul) : end_;
    if (!simdjson::validate_utf8(p_, static_cast<std::size_t>(checkedEnd - p_))) return false;
    if (std::string_view(p_, static_cast<std::size_t>(end_ - p_)).starts_with(kByteOrderMark)) {
      p_ += kByteOrderMark.size();
    }
    skipWhitespace();
    return true;
  }

  // Whether nothing follows the value but white space, or a NUL byte and anything after it
  // (the NUL ended the text for the reader this one replaced).
  bool finish() {
    skipWhitespace();
    return p_ == end_ || *p_ == '\0';
  }

  // Any fault but the nesting limit; the error stays notAnObject.
  static bool fail() { return false; }
  bool at(char c) const { return p_ < end_ && *p_ == c; }

  void skipWhitespace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Calls `member(key)` with the position at the member's value, for each member in order.
  // Keys are matched against the endpoint's names only when `namedKeys` is set.
  template <class Member>
  bool readObject(bool namedKeys, Member&& member) {
    if (++depth_ > CompletionBody::maximumDepth) {
      error_ = CompletionBodyError::tooDeep;
      return false;
    }
    ++p_;  // '{'
    skipWhitespace();
    if (at('}')) {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      skipWhitespace();
      if (!at('"')) return fail();
      Key key = Key::other;
      if (namedKeys) {
        ShortSink name;
        if (!readString(name)) return false;
        if (const auto text = name.text()) key = keyNamed(*text);
      } else {
        NoSink ignored;
        if (!readString(ignored)) return false;
      }
      skipWhitespace();
      if (!at(':')) return fail();
      ++p_;
      skipWhitespace();
      if (!member(key)) return false;
      skipWhitespace();
      if (at(',')) {
        ++p_;
      } else if (at('}')) {
        ++p_;
        --depth_;
        return true;
      } else {
        return fail();
      }
    }
  }

  // Calls `element()` with the position at each element, in order.
  template <class Element>
  bool readArray(Element&& element) {
    if (++depth_ > CompletionBody::maximumDepth) {
      error_ = CompletionBodyError::tooDeep;
      return false;
    }
    ++p_;  // '['
    skipWhitespace();
    if (at(']')) {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      skipWhitespace();
      if (!element()) return false;
      skipWhitespace();
      if (at(',')) {
        ++p_;
      } else if (at(']')) {
        ++p_;
        --depth_;
        return true;
      } else {
        return fail();
      }
    }
  }

  // Checks any value and keeps nothing of it.
  bool skipValue() {
    if (p_ == end_) return fail();
    switch (*p_) {
      case '{':
        return readObject(false, [this](Key) { return skipValue(); });
      case '[':
        return readArray([this] { return skipValue(); });
      case '"': {
        NoSink ignored;
        return readString(ignored);
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return skipNumber();
    }
  }

  bool literal(std::string_view word) {
    if (!std::string_view(p_, static_cast<std::size_t>(end_ - p_)).starts_with(word)) {
      return fail();
    }
    p_ += word.size();
    return true;
  }

  bool skipDigits() {
    if (p_ == end_ || !isDigit(*p_)) return fail();
    while (p_ < end_ && isDigit(*p_)) ++p_;
    return true;
  }

  bool skipNumber() {
    const char* const begin = p_;
    if (at('-')) ++p_;
    if (at('0')) {
      ++p_;
    } else if (!skipDigits()) {
      return false;
    }
    const auto integerDigits = p_ - begin;
    bool exponent = false;
    if (at('.')) {
      ++p_;
      if (!skipDigits()) return false;
    }
    if (at('e') || at('E')) {
      exponent = true;
      ++p_;
      if (at('+') || at('-')) ++p_;
      if (!skipDigits()) return false;
    }
    // Without an exponent, only an integer part of more than 308 digits can pass the largest
    // double. A number beyond it is refused, as by the reader this one replaced.
    if ((exponent || integerDigits > 308) && !fitsInDouble(begin, p_)) return fail();
    return true;
  }

  template <class Sink>
  bool readString(Sink& sink) {
    ++p_;  // '"'
    for (;;) {
      const char* const special = findSpecialInString(p_, end_);
      sink.append(p_, static_cast<std::size_t>(special - p_));
      p_ = special;
      if (p_ == end_) return fail();
      const char c = *p_++;
      if (c == '"') return true;
      if (c != '\\' || !readEscape(sink)) return fail();  // a control character, or a bad escape
    }
  }

  // After a backslash.
  template <class Sink>
  bool readEscape(Sink& sink) {
    if (p_ == end_) return false;
    char plain = 0;
    switch (*p_++) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        std::uint32_t c = 0;
        if (!readHex4(c)) return false;
        if (c >= 0xDC00 && c <= 0xDFFF) return false;  // a low surrogate without a high one
        if (c >= 0xD800 && c <= 0xDBFF) {
          // A high surrogate must be followed at once by an escaped low one.
          std::uint32_t low = 0;
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          if (!readHex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUTF8(sink, c);
        return true;
      }
      default:
        return false;
    }
    sink.append(&plain, 1);
    return true;
  }

  bool readHex4(std::uint32_t& value) {
    if (end_ - p_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexValue(*p_++);
      if (digit < 0) return false;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  // The last "model" counts: a later one that is not a string takes the earlier one back.
  bool readModel(std::optional<std::string>& model) {
    model.reset();
    if (!at('"')) return skipValue();
    std::string text;
    StringSink sink{text};
    if (!readString(sink)) return false;
    model = std::move(text);
    return true;
  }

  // The last "messages" counts, so each one starts the prompt afresh.
  bool readMessages(CompletionBody& body) {
    prompt_.truncate(0);
    body.messagesUsable = false;
    if (!at('[')) return skipValue();
    std::size_t count = 0;
    bool allObjects = true;
    bool anyText = false;
    const bool read = readArray([&] {
      ++count;
      if (at('{')) return readMessage(anyText);
      allObjects = false;
      return skipValue();
    });
    body.messagesUsable = read && count > 0 && allObjects;
    return read;
  }

  // A separator, written where the reading has already passed more bytes than it has.
  void writeSeparator(std::string_view separator) {
    assert(text_.data() + prompt_.size() + separator.size() <= p_);
    prompt_.append(separator.data(), separator.size());
  }

  // Appends the message's text to the prompt, after an empty line when `anyText` says an
  // earlier message had text. The text is written as it is read; what a later member
  // takes back (a second "content", a "type" after a part's "text") is cut off again.
  bool readMessage(bool& anyText) {
    const std::size_t messageStart = prompt_.size();
    bool hasText = false;
    const bool read = readObject(true, [&](Key key) {
      if (key != Key::content) return skipValue();
      prompt_.truncate(messageStart);
      hasText = false;
      if (anyText) writeSeparator("\n\n");
      bool contentRead = false;
      if (at('"')) {
        contentRead = readString(prompt_);
        hasText = true;
      } else if (at('[')) {
        contentRead = readParts(hasText);
      } else {
        contentRead = skipValue();
      }
      if (!hasText) prompt_.truncate(messageStart);
      return contentRead;
    });
    if (hasText) anyText = true;
    return read;
  }

  // A "content" array: the texts of its text parts, joined with "\n". `hasText` tells
  // whether any part gave text and every element was an object.
  bool readParts(bool& hasText) {
    bool contributed = false;
    bool allObjects = true;
    const bool read = readArray([&] {
      if (!at('{')) {
        allObjects = false;
        return skipValue();
      }
      const std::size_t partStart = prompt_.size();
      if (contributed) writeSeparator("\n");
      const std::size_t textStart = prompt_.size();
      bool typeIsText = true;  // so it is while the part has no "type"
      bool hasPartText = false;
      const bool partRead = readObject(true, [&](Key key) {
        if (key == Key::type) {
          typeIsText = false;
          if (!at('"')) return skipValue();
          ShortSink type;
          if (!readString(type)) return false;
          typeIsText = type.text() == "text";
          return true;
        }
        if (key == Key::text) {
          prompt_.truncate(textStart);
          hasPartText = false;
          if (!at('"')) return skipValue();
          hasPartText = true;
          return readString(prompt_);
        }
        return skipValue();
      });
      if (typeIsText && hasPartText) {
        contributed = true;
      } else {
        prompt_.truncate(partStart);
      }
      return partRead;
    });
    hasText = contributed && allObjects;
    return read;
  }

  std::string text_;  // the body; its bytes already read hold the prompt
  const char* p_;
  const char* const end_;
  PromptWriter prompt_;
  int depth_ = 0;
  CompletionBodyError error_ = CompletionBodyError::notAnObject;
};

}  // namespace

Result<CompletionBody, CompletionBodyError> readCompletionBody(std::string body) {
  return BodyReader(std::move(body)).read();
}

std::string readPromptText(std::string_view messages) {
  return BodyReader(std::string(messages)).readMessagesAlone();
}

}  // namespace mevaro
