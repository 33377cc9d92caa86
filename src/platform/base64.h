#pragma once

// Standard Base64 (RFC 4648, section 4) with padding.

#include <optional>
#include <string>
#include <string_view>

namespace mevaro {

std::string base64Encode(std::string_view bytes);

// Strict: whole quanta of four characters, "=" only as one or two padding characters at the
// very end, no white space. Non-zero bits under the padding are accepted, as most decoders
// do; they carry no data. Nothing for invalid input.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace mevaro
