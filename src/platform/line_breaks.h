#pragma once

#include <string_view>
#include <vector>

namespace mevaro {

// Splits UTF-8 text into lines at every line break: U+000A, U+000B, U+000C, U+000D, U+0085,
// U+2028 and U+2029, where a carriage return directly followed by a line feed is one break.
// Empty pieces are kept (n breaks always give n + 1 pieces); the pieces view into `text`.
std::vector<std::string_view> splitAtLineBreaks(std::string_view text);

}  // namespace mevaro
