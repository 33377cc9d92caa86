#pragma once

// Reading the one-line text of /proc/<pid>/stat: "pid (name) state ppid ...". The one reader
// of that text in the program, the run supervisor's included: findStatField makes no library
// call and its file is built like the supervisor's code (no sanitizer, no stack protector), so
// it may run there.

#include <optional>
#include <string_view>

namespace mevaro {

// Part of a text owned by the caller. Plain data, so code inside the supervisor can hold it.
struct TextPiece {
  const char* data = nullptr;  // null: nothing found
  long size = 0;
};

// Field `number` (counted from 1; 3 or above) of the stat text [text, text + length). The
// command name (field 2) is in parentheses and may itself hold spaces and ")", so the fields
// are counted from the last ")": the next field is field 3. A piece with null data when the
// text has no such field (a text cut short, or no ")" at all). Pure.
TextPiece findStatField(const char* text, long length, int number);

// The same over a string_view.
std::optional<std::string_view> statField(std::string_view statText, int number);

}  // namespace mevaro
