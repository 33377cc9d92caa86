#pragma once

// The public key that every update must be signed with: the build setting
// MEVARO_UPDATE_PUBLIC_KEY, 32 bytes written as 64 hexadecimal digits. Release builds pin the
// developer's key; the test presets pin a test key whose private half lies in the test
// fixtures. A build without a key has nothing to check a signature with and installs no
// update.

#include <optional>
#include <string>

namespace mevaro {

// The raw 32-byte key, or nothing when this build has none.
std::optional<std::string> pinnedUpdatePublicKey();

}  // namespace mevaro
