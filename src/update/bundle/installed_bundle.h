#pragma once

// The bundle an update replaces, and what a release has to match to replace it. Made once at
// start from the running application; the jobs of an update (verify, stage, exchange) each
// hold a copy.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "update/verify/update_signing_key.h"

namespace mevaro {

struct InstalledBundle {
  std::filesystem::path application;  // the running bundle; "" when not run from one
  std::string bundleIdentifier;       // of the running bundle; "" when absent
  std::int64_t build = 0;             // the running build number
  // The raw Ed25519 public key updates must be signed with; nothing in a build without one.
  std::optional<std::string> signingKey = pinnedUpdatePublicKey();
};

}  // namespace mevaro
