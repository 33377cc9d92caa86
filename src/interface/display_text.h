#pragma once

// Text from outside (tool paths and versions, error messages, task titles) made safe to show
// on one line of a menu or a dialog: invalid UTF-8 repaired, control and format characters
// (bidirectional overrides among them) and line breaks turned into spaces, and a text longer
// than `maxGraphemes` shortened with "…", at its end or, for paths, in its middle where the
// directory names are least telling.

#include <cstddef>
#include <string>
#include <string_view>

namespace mevaro {

inline constexpr std::size_t kDisplayTextLimit = 100;

enum class Elision { end, middle };

std::string displayText(std::string_view text, std::size_t maxGraphemes = kDisplayTextLimit,
                        Elision elision = Elision::end);

}  // namespace mevaro
