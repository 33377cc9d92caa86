/*
 * Reads and raises the stored highest feed sequence. raise() asks highest() again before writing,
 * so the kept value only ever moves up.
 */
#include "update/feed/feed_sequence_record.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/atomic_file.h"
#include "platform/file_reader.h"
#include "platform/paths.h"
#include "platform/private_directory.h"

namespace mevaro {

std::filesystem::path FeedSequenceRecord::standardFile() {
  return paths::dataDirectory() / "net.lumquist.mevaro.bridge" / "update-feed.json";
}

std::int64_t FeedSequenceRecord::highest() const {
  // A file that cannot be read within 4,096 bytes gives 0, the same as no record.
  const auto text = readRegularFileAtMost(file, 4'096);
  if (!text) return 0;
  const auto object = nlohmann::json::parse(*text, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return 0;
  const auto sequence = object.find("sequence");
  if (sequence == object.end() || !sequence->is_number_integer()) return 0;
  // A negative stored value is clamped, so -5 reads as 0 and any sequence from 1 then passes.
  return std::max<std::int64_t>(0, sequence->get<std::int64_t>());
}

Result<void, std::error_code> FeedSequenceRecord::raise(std::int64_t sequence) const {
  if (sequence <= highest()) return {};
  if (auto made = createPrivateDirectories(file.parent_path()); !made) {
    // A failure that carries no code is reported as permission_denied, so the caller always
    // receives an error value.
    return makeUnexpected(made.error().code ? made.error().code
                                            : std::make_error_code(std::errc::permission_denied));
  }
  return replaceFileAtomically(file, nlohmann::json{{"sequence", sequence}}.dump() + "\n");
}

}  // namespace mevaro
