/*
 * Reads unsquashfs's long listing one line at a time and counts the bundle it shows before
 * anything is extracted. parseLine walks each line field by field with small cursor helpers (take,
 * takeChar, skipSpaces, takeDigits) that consume the front of a string_view, and any field that
 * does not match makes the line no entry. checkListedBundle requires the first line to be the
 * destination itself, then passes each entry below the bundle folder to one BundleTally, whose
 * refusal becomes installFailed, and returns the tally's byte total.
 */
#include "update/stage/unsquashfs_listing.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/decimal.h"
#include "platform/localization.h"
#include "update/bundle/application_bundle.h"
#include "update/verify/bundle_tally.h"

namespace mevaro {

namespace {

// One parsed line; path views the listing text, so it lives only as long as the listing passed to
// checkListedBundle.
struct ListedEntry {
  char type = '-';         // '-', 'd', 'l', 'c', 'b', 'p' or 's', as ls writes it
  std::uint64_t size = 0;  // regular files; 0 for the others
  std::string_view path;   // as listed, a link's " -> target" removed
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Takes `count` characters for which `accept` holds from the front of `text`.
template <typename Accept>
bool take(std::string_view& text, std::size_t count, Accept accept) {
  // On failure nothing is consumed, so the caller's view is left as it was.
  if (text.size() < count ||
      !std::all_of(text.begin(), text.begin() + static_cast<long>(count), accept)) {
    return false;
  }
  text.remove_prefix(count);
  return true;
}

bool takeChar(std::string_view& text, char c) {
  return take(text, 1, [c](char found) { return found == c; });
}

void skipSpaces(std::string_view& text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
}

// May return an empty view when no digit is at the front; every caller treats that as no entry.
std::string_view takeDigits(std::string_view& text) {
  std::size_t count = 0;
  while (count < text.size() && isDigit(text[count])) ++count;
  const auto digits = text.substr(0, count);
  text.remove_prefix(count);
  return digits;
}

// One line of the listing, or nothing when the line is no entry.
std::optional<ListedEntry> parseLine(std::string_view line) {
  ListedEntry entry;
  if (line.empty() || std::string_view("-dlcbps").find(line.front()) == std::string_view::npos) {
    return std::nullopt;
  }
  entry.type = line.front();
  line.remove_prefix(1);
  const auto isPermission = [](char c) {
    return std::string_view("rwxsStT-").find(c) != std::string_view::npos;
  };
  // Nine permission characters such as "rwxr-xr-x", then exactly one space.
  if (!take(line, 9, isPermission) || !takeChar(line, ' ')) return std::nullopt;
  // The owner and group: "0/0", or names without spaces.
  const auto owner = line.substr(0, line.find(' '));
  // The owner token must hold a '/' and be followed by a space: when no space is found, substr
  // yields the whole line and the sizes match, so the line is refused.
  if (owner.find('/') == std::string_view::npos || owner.size() == line.size()) {
    return std::nullopt;
  }
  line.remove_prefix(owner.size());
  skipSpaces(line);
  // For 'c' and 'b' this is the major number, followed by ", minor" as in "1,  3"; only regular
  // files keep a size.
  const auto size = takeDigits(line);
  if (size.empty()) return std::nullopt;
  if (entry.type == 'c' || entry.type == 'b') {
    if (!takeChar(line, ',')) return std::nullopt;
    skipSpaces(line);
    if (takeDigits(line).empty()) return std::nullopt;
  } else if (entry.type == '-') {
    // A size beyond 64 bits is as good as infinite.
    const auto value = parseSignedDecimal(size);
    // For "2147483648" the size is 2147483648; a failed parse gives the largest value, which the
    // tally then counts like any other size.
    entry.size =
        value ? static_cast<std::uint64_t>(*value) : std::numeric_limits<std::uint64_t>::max();
  }
  // The date and time must be exactly "YYYY-MM-DD HH:MM " as in "2026-12-17 09:16 "; what remains
  // after that space is the path.
  if (!takeChar(line, ' ') || !take(line, 4, isDigit) || !takeChar(line, '-') ||
      !take(line, 2, isDigit) || !takeChar(line, '-') || !take(line, 2, isDigit) ||
      !takeChar(line, ' ') || !take(line, 2, isDigit) || !takeChar(line, ':') ||
      !take(line, 2, isDigit) || !takeChar(line, ' ')) {
    return std::nullopt;
  }
  // The path is cut at the first " -> ", so "x -> target" yields "x".
  if (entry.type == 'l') line = line.substr(0, line.find(" -> "));
  entry.path = line;
  return entry;
}

// "Contents/MacOS" gives 2: the number of slashes plus one, matching the depth the scan gives the
// same folder.
int componentCount(std::string_view path) {
  return 1 + static_cast<int>(std::count(path.begin(), path.end(), '/'));
}

}  // namespace

Result<std::uint64_t, BridgeUpdateError> checkListedBundle(std::string_view listing,
                                                           std::string_view destination,
                                                           std::size_t capturedLimit) {
  const auto unexpected = [] {
    return makeUnexpected(BridgeUpdateError::mountFailed(
        localized(MEVARO_TEXT("Unexpected disk image tool output."))));
  };
  // The runner keeps only capturedLimit bytes, so a listing this long may have lost its end and
  // cannot be counted in full.
  if (listing.size() >= capturedLimit) {
    return makeUnexpected(
        BridgeUpdateError::installFailed(localized(MEVARO_TEXT("The app holds too many files."))));
  }
  if (!listing.ends_with('\n')) return unexpected();
  const std::string inside =
      std::string(destination) + "/" + std::string(kApplicationBundleName) + "/";
  BundleTally tally;
  bool first = true;
  while (!listing.empty()) {
    // Without a further line break, find gives npos and the line runs to the end of the listing.
    const auto end = std::min(listing.find('\n'), listing.size());
    const auto line = listing.substr(0, end);
    listing.remove_prefix(std::min(end + 1, listing.size()));
    const auto entry = parseLine(line);
    // Only the first line must parse and name the destination; when it does not, the loop stops
    // with first still true, which yields mountFailed below.
    if (first) {
      if (!entry || entry->path != destination) break;
      first = false;
      continue;
    }
    // Lines that are no entry, and entries outside the bundle folder, are skipped; the bundle
    // folder itself has no trailing slash after its name and is not counted.
    if (!entry || !entry->path.starts_with(inside)) continue;
    // "DEST/Mevaro CLI Bridge.app/Contents/x" becomes "Contents/x", the relative path the copy
    // would tally.
    const auto path = entry->path.substr(inside.size());
    std::optional<std::string> refused = tally.entry(path);
    // A folder "Contents" has one component and is checked as depth 1, the depth scanDirectory
    // gives the same folder below the bundle top.
    if (!refused && entry->type == 'd') refused = BundleTally::folder(componentCount(path));
    if (!refused && entry->type == '-') refused = tally.content(entry->size);
    if (refused) return makeUnexpected(BridgeUpdateError::installFailed(std::move(*refused)));
  }
  if (first) return unexpected();
  return tally.bytes();
}

}  // namespace mevaro
