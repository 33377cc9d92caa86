#include "bridge/task_info.h"

#include <unicode/uchar.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "platform/base64.h"
#include "platform/text.h"

namespace mevaro {

namespace {

using nlohmann::json;

constexpr std::size_t kMaximumHeaderLength = 2048;
constexpr std::int64_t kMaximumPartCount = 999;
constexpr std::size_t kMaximumTitleLength = 120;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

bool isURLSafeBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The JSON object of the header. A member that is present with the wrong type makes the
// whole header invalid; absent and null members are equal.
struct Wire {
  std::int64_t v = 0;
  std::optional<std::string> title;
  std::optional<std::int64_t> part;
  std::optional<std::int64_t> parts;
};

// Reads an optional integer member into `out`; false when the member has another type. Only
// integral JSON numbers that fit the signed 64-bit range count: 2.0 and "2" do not.
bool readInteger(const json& object, const char* key, std::optional<std::int64_t>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return false;
    }
    out = static_cast<std::int64_t>(value);
    return true;
  }
  if (it->is_number_integer()) {
    out = it->get<std::int64_t>();
    return true;
  }
  return false;
}

std::optional<Wire> decodeWire(const std::string& bytes) {
  const json object = json::parse(bytes, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;

  Wire wire;
  std::optional<std::int64_t> version;
  if (!readInteger(object, "v", version) || !version) return std::nullopt;
  wire.v = *version;

  if (const auto title = object.find("title"); title != object.end() && !title->is_null()) {
    if (!title->is_string()) return std::nullopt;
    wire.title = title->get<std::string>();
  }
  if (!readInteger(object, "part", wire.part) || !readInteger(object, "parts", wire.parts)) {
    return std::nullopt;
  }
  return wire;
}

// Zl, Zp, Cc, Cf, Cs, Co and Cn: nothing a one-line title should show.
bool becomesSpace(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<BridgeTaskInfo> BridgeTaskInfo::fromHeaderValue(
    const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  // After trimming, only ASCII passes the alphabet check, so bytes and characters agree and
  // the length cap can be taken in bytes.
  std::string encoded = text::trimWhitespace(*value);
  if (encoded.empty() || encoded.size() > kMaximumHeaderLength) return std::nullopt;
  for (char& c : encoded) {
    if (!isURLSafeBase64Character(c)) return std::nullopt;
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // A length that leaves one character over gets three "=", which the decoder rejects.
  while (encoded.size() % 4 != 0) encoded.push_back('=');

  const auto bytes = base64Decode(encoded);
  if (!bytes) return std::nullopt;
  const auto wire = decodeWire(*bytes);
  if (!wire || wire->v != 1) return std::nullopt;

  BridgeTaskInfo info;
  if (wire->part && wire->parts && *wire->part >= 1 && *wire->parts >= 1 &&
      *wire->parts <= kMaximumPartCount && *wire->part <= *wire->parts) {
    info.part = wire->part;
    info.partCount = wire->parts;
  }
  info.title = cleanedTitle(wire->title);
  if (!info.title && !info.part) return std::nullopt;
  return info;
}

std::optional<std::string> BridgeTaskInfo::cleanedTitle(const std::optional<std::string>& title) {
  if (!title) return std::nullopt;
  std::u32string scalars = text::toScalars(*title);
  for (char32_t& c : scalars) {
    if (becomesSpace(c)) c = U' ';
  }

  const std::u32string joined = text::collapsingUnicodeWhitespace(scalars);
  if (joined.empty()) return std::nullopt;

  std::string cleaned = text::fromScalars(joined);
  if (text::graphemeCount(cleaned) > kMaximumTitleLength) {
    cleaned = text::graphemePrefix(cleaned, kMaximumTitleLength - 1);
    cleaned.append(kEllipsis);
  }
  return cleaned;
}

}  // namespace mevaro
