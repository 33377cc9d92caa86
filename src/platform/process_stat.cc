/*
 * Finds one numbered field of a /proc/<pid>/stat text with plain byte loops; statField wraps the
 * pointer-and-length answer as an optional view.
 */
#include "platform/process_stat.h"

namespace mevaro {

namespace {

bool isFieldSeparator(char c) { return c == ' ' || c == '\n'; }

}  // namespace

// Plain loops over the bytes: the run supervisor calls this, where no library function may
// run.
TextPiece findStatField(const char* text, long length, int number) {
  // The last ")" wins, so a name such as "a) b" does not shift the count.
  long close = -1;
  for (long i = 0; i < length; ++i) {
    if (text[i] == ')') close = i;
  }
  if (close < 0) return {};
  // Counting from 2, the first word after ")" is field 3: in "1 (x) S 0" that is "S".
  int field = 2;
  for (long i = close + 1; i < length;) {
    while (i < length && isFieldSeparator(text[i])) ++i;
    if (i == length) break;
    const long start = i;
    while (i < length && !isFieldSeparator(text[i])) ++i;
    if (++field == number) return {text + start, i - start};
  }
  return {};
}

std::optional<std::string_view> statField(std::string_view statText, int number) {
  const TextPiece field =
      findStatField(statText.data(), static_cast<long>(statText.size()), number);
  if (field.data == nullptr) return std::nullopt;
  return std::string_view(field.data, static_cast<std::size_t>(field.size));
}

}  // namespace mevaro
