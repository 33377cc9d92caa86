#pragma once

// Text that every copy shares, read-only once made: a copy costs a reference count, never
// the bytes, so a prompt of many megabytes passes through every layer of a request, and a
// recording in a test keeps it, without being copied again. Any thread may hold and read
// copies at once.

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace mevaro {

class SharedText {
 public:
  SharedText() = default;
  // Takes over `text`: moved in, its bytes are not copied.
  SharedText(std::string text)  // NOLINT(google-explicit-constructor): stands for a string
      : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text)  // NOLINT(google-explicit-constructor)
      : SharedText(std::string(text)) {}

  std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }

  // Compared by content, with text of every usual form.
  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.view() == b; }

  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return out << text.view();
  }

 private:
  std::shared_ptr<const std::string> text_;
};

}  // namespace mevaro
