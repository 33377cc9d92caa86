/*
 * Counts a bundle's folder depth, entries and content bytes against BundleTally's limits and
 * answers with the refusing sentence at the first breach.
 */
#include "update/verify/bundle_tally.h"

#include "platform/localization.h"
#include "update/verify/bundle_file_list.h"

namespace mevaro {

std::optional<std::string> BundleTally::folder(int depth) {
  if (depth <= maximumDepth) return std::nullopt;
  return localized(MEVARO_TEXT("The app's folders nest too deeply."));
}

std::optional<std::string> BundleTally::entry(std::string_view path) {
  // The list and signature are not counted, so adding them while signing cannot push a bundle over
  // the limit.
  if (path == kFileListPath || path == kFileListSignaturePath) return std::nullopt;
  // The count rises before the comparison, so the 100,001st entry is the first one refused.
  if (++entries_ <= maximumEntries) return std::nullopt;
  return localized(MEVARO_TEXT("The app holds too many files."));
}

std::optional<std::string> BundleTally::content(std::uint64_t bytes) {
  // Added without overflow: a size read from an image may be anything up to 2^64 - 1.
  if (bytes_ <= maximumBytes && bytes <= maximumBytes - bytes_) {
    bytes_ += bytes;
    return std::nullopt;
  }
  // Pinned above the limit, so every later call refuses as well.
  bytes_ = maximumBytes + 1;
  return localized(MEVARO_TEXT("The app is too large."));
}

}  // namespace mevaro
