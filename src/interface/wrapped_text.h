#pragma once

// Text laid out for a terminal: lines broken at spaces to fit its width in columns.

#include <cstddef>
#include <string>
#include <string_view>

namespace mevaro {

// `prefix` followed by the words of `text`, broken into lines of at most `width` columns at
// the spaces between words; every line after the first starts with `indent` spaces. A word
// wider than the room left keeps a line of its own, whole (a path stays one piece). Runs of
// spaces between words become one; a line feed in `text` starts a new line. Each UTF-8
// character counts as one column (the bridge's languages have no double-width characters).
// The result ends without a line feed.
std::string wrapText(std::string_view prefix, std::string_view text, std::size_t width,
                     std::size_t indent);

// The columns `text` takes on a terminal, as wrapText counts them.
std::size_t textColumns(std::string_view text);

}  // namespace mevaro
