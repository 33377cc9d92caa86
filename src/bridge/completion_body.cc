#include "bridge/completion_body.h"

#include <cassert>
#include <cstring>

#include "bridge/json_scanner.h"

namespace mevaro {

namespace {

// The names the endpoint looks for; every other name is `other`.
enum class Key { other, stream, model, messages, content, type, text };

Key keyNamed(const std::optional<std::string_view>& name) {
  if (!name) return Key::other;
  if (*name == "stream") return Key::stream;
  if (*name == "model") return Key::model;
  if (*name == "messages") return Key::messages;
  if (*name == "content") return Key::content;
  if (*name == "type") return Key::type;
  if (*name == "text") return Key::text;
  return Key::other;
}

struct StringSink {
  std::string& text;
  void append(const char* bytes, std::size_t size) { text.append(bytes, size); }
};

// The prompt, written over the body's own bytes from its start. The text of a JSON string is
// never longer than the string, and a separator is written only after more bytes of JSON
// than it has, so the writing never overtakes the scanner.
class PromptWriter {
 public:
  explicit PromptWriter(char* base) : base_(base) {}
  const char* end() const { return base_ + size_; }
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

// Picks the endpoint's members out of the body while the scanner checks the rest.
class MemberPicker {
 public:
  MemberPicker(std::string body, int maximumDepth)
      : text_(std::move(body)), scanner_(text_, maximumDepth), prompt_(text_.data()) {}

  Result<CompletionBody, CompletionBodyError> read() {
    if (!scanner_.start()) return makeUnexpected(CompletionBodyError::notAnObject);
    // Whatever else the top level is, the answer is the same: no need to read it.
    if (!scanner_.at('{')) return makeUnexpected(CompletionBodyError::notAnObject);

    CompletionBody body;
    const bool read = scanner_.readObject([&](const std::optional<std::string_view>& name) {
      switch (keyNamed(name)) {
        case Key::stream:
          // Only the literal true opens with 't'; anything else there fails the skip.
          body.stream = scanner_.at('t');
          return scanner_.skipValue();
        case Key::model:
          return readModel(body.model);
        case Key::messages:
          return readMessages(body);
        default:
          return scanner_.skipValue();
      }
    });
    if (!read || !scanner_.finish()) return makeUnexpected(error());
    body.promptText = takePrompt();
    return body;
  }

  std::string readMessagesAlone() {
    CompletionBody body;
    if (!scanner_.start() || !scanner_.at('[') || !readMessages(body) || !scanner_.finish()) {
      return {};
    }
    return takePrompt();
  }

 private:
  CompletionBodyError error() const {
    return scanner_.fault() == JsonScanner::Fault::tooDeep ? CompletionBodyError::tooDeep
                                                           : CompletionBodyError::notAnObject;
  }

  // The body's bytes, cut to the prompt written over them. A prompt much shorter than the
  // body moves to an allocation of its own, so the body's memory goes at once.
  std::string takePrompt() {
    text_.resize(prompt_.size());
    if (text_.size() < text_.capacity() / 2) text_.shrink_to_fit();
    return std::move(text_);
  }

  // The last "model" counts: a later one that is not a string takes the earlier one back.
  bool readModel(std::optional<std::string>& model) {
    model.reset();
    if (!scanner_.at('"')) return scanner_.skipValue();
    std::string text;
    StringSink sink{text};
    if (!scanner_.readString(sink)) return false;
    model = std::move(text);
    return true;
  }

  // The last "messages" counts, so each one starts the prompt afresh.
  bool readMessages(CompletionBody& body) {
    prompt_.truncate(0);
    body.messagesUsable = false;
    if (!scanner_.at('[')) return scanner_.skipValue();
    std::size_t count = 0;
    bool allObjects = true;
    bool anyText = false;
    const bool read = scanner_.readArray([&] {
      ++count;
      if (scanner_.at('{')) return readMessage(anyText);
      allObjects = false;
      return scanner_.skipValue();
    });
    body.messagesUsable = read && count > 0 && allObjects;
    return read;
  }

  // A separator, written where the scanner has already passed more bytes than it has.
  void writeSeparator(std::string_view separator) {
    assert(prompt_.end() + separator.size() <= scanner_.position());
    prompt_.append(separator.data(), separator.size());
  }

  // Appends the message's text to the prompt, after an empty line when `anyText` says an
  // earlier message had text. The text is written as it is read; what a later member
  // takes back (a second "content", a "type" after a part's "text") is cut off again.
  bool readMessage(bool& anyText) {
    const std::size_t messageStart = prompt_.size();
    bool hasText = false;
    const bool read = scanner_.readObject([&](const std::optional<std::string_view>& name) {
      if (keyNamed(name) != Key::content) return scanner_.skipValue();
      prompt_.truncate(messageStart);
      hasText = false;
      if (anyText) writeSeparator("\n\n");
      bool contentRead = false;
      if (scanner_.at('"')) {
        contentRead = scanner_.readString(prompt_);
        hasText = true;
      } else if (scanner_.at('[')) {
        contentRead = readParts(hasText);
      } else {
        contentRead = scanner_.skipValue();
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
    const bool read = scanner_.readArray([&] {
      if (!scanner_.at('{')) {
        allObjects = false;
        return scanner_.skipValue();
      }
      const std::size_t partStart = prompt_.size();
      if (contributed) writeSeparator("\n");
      const std::size_t textStart = prompt_.size();
      bool typeIsText = true;  // so it is while the part has no "type"
      bool hasPartText = false;
      const bool partRead = scanner_.readObject([&](const std::optional<std::string_view>& name) {
        const Key key = keyNamed(name);
        if (key == Key::type) {
          typeIsText = false;
          if (!scanner_.at('"')) return scanner_.skipValue();
          JsonScanner::ShortText type;
          if (!scanner_.readString(type)) return false;
          typeIsText = type.text() == "text";
          return true;
        }
        if (key == Key::text) {
          prompt_.truncate(textStart);
          hasPartText = false;
          if (!scanner_.at('"')) return scanner_.skipValue();
          hasPartText = true;
          return scanner_.readString(prompt_);
        }
        return scanner_.skipValue();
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

  std::string text_;  // the body; its bytes already scanned hold the prompt
  JsonScanner scanner_;
  PromptWriter prompt_;
};

}  // namespace

Result<CompletionBody, CompletionBodyError> readCompletionBody(std::string body) {
  return MemberPicker(std::move(body), CompletionBody::maximumDepth).read();
}

std::string readPromptText(std::string_view messages) {
  // Alone, the array is the outermost level; in a body it sits one level down.
  return MemberPicker(std::string(messages), CompletionBody::maximumDepth - 1).readMessagesAlone();
}

}  // namespace mevaro
