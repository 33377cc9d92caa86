// Feeds arbitrary bytes to the task header decoder, and to the title cleaner on its own, and
// checks what a decoded header may contain.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge/task_info.h"
#include "platform/text.h"

namespace mevaro {
namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// 1 to 120 grapheme clusters of valid UTF-8, one line, no control characters, and spaces
// only singly between other characters.
void checkTitle(const std::string& title) {
  const std::size_t length = text::graphemeCount(title);
  require(length >= 1 && length <= 120);
  require(text::repairUTF8(title) == title);
  const std::u32string scalars = text::toScalars(title);
  require(scalars.front() != U' ' && scalars.back() != U' ');
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    const char32_t c = scalars[i];
    require(!text::isControl(c));
    require(c == U' ' || !text::isUnicodeWhitespace(c));
    require(!(c == U' ' && scalars[i + 1] == U' '));
  }
}

void checkHeader(const std::string& value) {
  const auto info = BridgeTaskInfo::fromHeaderValue(value);
  if (!info) return;
  require(info->title.has_value() || info->part.has_value());
  require(info->part.has_value() == info->partCount.has_value());
  if (info->title) checkTitle(*info->title);
  if (info->part) {
    require(1 <= *info->part && *info->part <= *info->partCount && *info->partCount <= 999);
  }
}

}  // namespace
}  // namespace mevaro

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  mevaro::checkHeader(bytes);
  if (const auto title = mevaro::BridgeTaskInfo::cleanedTitle(bytes)) mevaro::checkTitle(*title);
  return 0;
}
