#pragma once

// Reading the one-line text of /proc/<pid>/stat.

#include <optional>
#include <string_view>

namespace mevaro {

// Field `number` (counted from 1; 3 or above) of the text of /proc/<pid>/stat. The command
// name (field 2) is in parentheses and may itself hold spaces and ")", so the fields are
// counted from the last ")": the next field is field 3. Nothing when the text has no such
// field. Pure.
std::optional<std::string_view> statField(std::string_view statText, int number);

}  // namespace mevaro
