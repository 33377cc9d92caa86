/*
 * Lays out text for a terminal: textColumns counts each UTF-8 character once, and wrapText places
 * words greedily against that count.
 */
#include "interface/wrapped_text.h"

namespace mevaro {

std::size_t textColumns(std::string_view text) {
  std::size_t columns = 0;
  for (const char byte : text) {
    // Continuation bytes (10xxxxxx) belong to the character before them.
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++columns;
  }
  return columns;
}

std::string wrapText(std::string_view prefix, std::string_view text, std::size_t width,
                     std::size_t indent) {
  std::string out(prefix);
  std::size_t column = textColumns(prefix);
  // This flag keeps the first word of a line from getting a space or a break, so a word wider than
  // the line still gets placed.
  bool lineHasWord = false;
  const auto newLine = [&] {
    out += '\n';
    out.append(indent, ' ');
    column = indent;
    lineHasWord = false;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    if (text[at] == '\n') {
      newLine();
      ++at;
      continue;
    }
    const std::size_t end = text.find_first_of(" \n", at);
    const std::string_view word = text.substr(at, end == std::string_view::npos ? end : end - at);
    const std::size_t columns = textColumns(word);
    // For example, with width 10 at column 7, a 4-column word needs 7+1+4=12 columns, so it moves
    // to a new line.
    if (lineHasWord && column + 1 + columns > width) newLine();
    if (lineHasWord) {
      out += ' ';
      ++column;
    }
    out += word;
    column += columns;
    lineHasWord = true;
    at += word.size();
  }
  return out;
}

}  // namespace mevaro
