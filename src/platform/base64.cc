/*
 * Encodes bytes as standard padded base64 and decodes it back. Decoding rejects any character
 * outside the 64-symbol alphabet and any misplaced padding.
 */
#include "platform/base64.h"

namespace mevaro {

namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // Each started group of three bytes yields four characters: 4 bytes give (4+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts through unsigned char stop bytes above 0x7F from being sign-extended into the high
    // bits.
    const unsigned v = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 2]));
    out.push_back(kBase64Alphabet[v >> 18]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    out.push_back(kBase64Alphabet[v & 63]);
  }
  // One or two bytes remain. With one, the last two characters are '='; with two, only the last
  // is.
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
    const bool two = i + 1 < bytes.size();
    if (two) v |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(kBase64Alphabet[v >> 18]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(two ? kBase64Alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  // Padded base64 always has a multiple of four characters. An empty text decodes to an empty
  // string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    unsigned v = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      unsigned sextet = 0;
      // '=' counts only in the third or fourth place of the last group. Anywhere else it fails the
      // alphabet lookup, and a symbol after a '=' fails too, as in "AB=C".
      if (c == '=' && last && j >= 2) {
        ++padding;
      } else {
        const std::size_t pos = kBase64Alphabet.find(c);
        if (pos == std::string_view::npos || padding > 0) return std::nullopt;
        sextet = static_cast<unsigned>(pos);
      }
      v = v << 6 | sextet;
    }
    // For "QQ==", 'Q' is 16, so v = 16 << 18 = 0x400000. Two paddings keep only (v >> 16) & 0xFF =
    // 0x40.
    out.push_back(static_cast<char>((v >> 16) & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(v & 0xFF));
  }
  return out;
}

}  // namespace mevaro
