#pragma once

// Ed25519 signatures through OpenSSL (loaded on first use, see crypto_library.h), with keys
// in the two forms the update uses: the public key as its 32 raw bytes (written as 64
// hexadecimal digits in the build setting) and the private key as a PEM file on the release
// side.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace mevaro::ed25519 {

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

// True when `signature` is a valid signature of `message` under the raw public key; false
// for a wrong one and for a key or signature of the wrong length. Failure: OpenSSL's library
// cannot be loaded (the loader's text).
[[nodiscard]] Result<bool, std::string> verify(std::string_view publicKey, std::string_view message,
                                               std::string_view signature);

// The functions below are for the release side and tests; without OpenSSL's library they end
// the program (see CryptoLibrary::required()).

// The 64-byte signature of `message` with the PEM private key, or nothing when the PEM does
// not hold an Ed25519 private key.
std::optional<std::string> sign(std::string_view privateKeyPEM, std::string_view message);

// The raw public key that belongs to a PEM private key.
std::optional<std::string> publicKeyOf(std::string_view privateKeyPEM);

// A fresh private key as PEM, for tests and benchmarks that need a key of their own.
std::string generatePrivateKeyPEM();

// The bytes that hexadecimal text stands for (either case); nothing for an odd length or any
// other character.
std::optional<std::string> bytesFromHex(std::string_view hex);

}  // namespace mevaro::ed25519
