/*
 * Turns the hexadecimal build setting into the raw update public key, and answers nothing unless
 * the text decodes to exactly 32 bytes.
 */
#include "update/verify/update_signing_key.h"

#include "update/verify/ed25519.h"

namespace mevaro {

std::optional<std::string> pinnedUpdatePublicKey() {
  auto key = ed25519::bytesFromHex(MEVARO_UPDATE_PUBLIC_KEY);
  if (!key || key->size() != ed25519::kPublicKeyBytes) return std::nullopt;
  return key;
}

}  // namespace mevaro
