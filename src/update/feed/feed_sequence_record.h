#pragma once

// The highest feed sequence this user's bridge has accepted (signed_feed.h), kept across runs
// so that an older feed is refused after a restart too. One small JSON file, {"sequence": N},
// written in one step (0600) in the bridge's own data folder.

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "platform/result.h"

namespace mevaro {

struct FeedSequenceRecord {
  std::filesystem::path file = standardFile();

  // <data>/net.lumquist.mevaro.bridge/update-feed.json
  static std::filesystem::path standardFile();

  // The sequence kept, 0 when there is none yet. A file that cannot be read or parsed counts
  // as none: it can only have been damaged, and the signature and expiry still hold.
  std::int64_t highest() const;

  // Keeps `sequence` when it is above what is kept (the folder is made, 0700, when missing);
  // the system's error when it cannot be written.
  [[nodiscard]] Result<void, std::error_code> raise(std::int64_t sequence) const;
};

}  // namespace mevaro
