/*
 * Ed25519 signing, verification and key handling through the lazily loaded libcrypto. Each OpenSSL
 * object is held in a unique_ptr whose deleter calls the matching free function through the loaded
 * library. verify uses load() and reports a missing library as an error. sign, publicKeyOf and
 * generatePrivateKeyPEM use required() and end the program instead. bytesFromHex turns hexadecimal
 * text into raw bytes.
 */
#include "update/verify/ed25519.h"

#include <memory>

#include "platform/hex.h"
#include "update/verify/crypto_library.h"

namespace mevaro::ed25519 {

namespace {

// OpenSSL's objects, each freed by its own call of the loaded library.
template <class Object, auto CryptoLibrary::*release>
struct CryptoDeleter {
  // The library pointer is carried because the free functions are reachable only through the
  // loaded pointers.
  const CryptoLibrary* crypto = nullptr;
  // unique_ptr calls the deleter only for a non-null object.
  void operator()(Object* object) const { (crypto->*release)(object); }
};
using Key = std::unique_ptr<EVP_PKEY, CryptoDeleter<EVP_PKEY, &CryptoLibrary::keyFree>>;
using Context =
    std::unique_ptr<EVP_MD_CTX, CryptoDeleter<EVP_MD_CTX, &CryptoLibrary::mdContextFree>>;
using Bio = std::unique_ptr<BIO, CryptoDeleter<BIO, &CryptoLibrary::bioFree>>;

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

Key privateKeyFromPEM(const CryptoLibrary& crypto, std::string_view pem) {
  // BIO_new_mem_buf gives a read-only buffer over the PEM text; its length is passed as an int.
  const Bio bio(crypto.bioNewMemoryBuffer(pem.data(), static_cast<int>(pem.size())), {&crypto});
  if (!bio) return Key(nullptr, {&crypto});
  Key key(crypto.readPrivateKey(bio.get(), nullptr, nullptr, nullptr), {&crypto});
  // A readable key of another type, RSA for instance, yields null, the same as an unreadable one.
  if (!key || crypto.keyBaseId(key.get()) != EVP_PKEY_ED25519) key.reset();
  return key;
}

}  // namespace

Result<bool, std::string> verify(std::string_view publicKey, std::string_view message,
                                 std::string_view signature) {
  const auto loaded = CryptoLibrary::load();
  if (!loaded) return makeUnexpected(loaded.error());
  const CryptoLibrary& crypto = **loaded;
  // A wrong size is a mismatch, not an error: a 63-byte signature simply fails to verify.
  if (publicKey.size() != kPublicKeyBytes || signature.size() != kSignatureBytes) return false;
  const Key key(
      crypto.keyNewRawPublic(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), publicKey.size()),
      {&crypto});
  const Context context(crypto.mdContextNew(), {&crypto});
  if (!key || !context) return false;
  // Ed25519 signs the message itself, in one pass, without a separate digest.
  if (crypto.digestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // Only 1 means the signature is valid; every other return counts as false.
  return crypto.digestVerify(context.get(), bytesOf(signature), signature.size(), bytesOf(message),
                             message.size()) == 1;
}

std::optional<std::string> sign(std::string_view privateKeyPEM, std::string_view message) {
  const CryptoLibrary& crypto = CryptoLibrary::required();
  const Key key = privateKeyFromPEM(crypto, privateKeyPEM);
  const Context context(crypto.mdContextNew(), {&crypto});
  if (!key || !context) return std::nullopt;
  if (crypto.digestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return std::nullopt;
  }
  std::string signature(kSignatureBytes, '\0');
  std::size_t length = signature.size();
  // `length` goes in as the buffer size and comes back as the written size; anything but exactly
  // kSignatureBytes is refused.
  if (crypto.digestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                        bytesOf(message), message.size()) != 1 ||
      length != kSignatureBytes) {
    return std::nullopt;
  }
  return signature;
}

std::optional<std::string> publicKeyOf(std::string_view privateKeyPEM) {
  const CryptoLibrary& crypto = CryptoLibrary::required();
  const Key key = privateKeyFromPEM(crypto, privateKeyPEM);
  if (!key) return std::nullopt;
  std::string raw(kPublicKeyBytes, '\0');
  std::size_t length = raw.size();
  // As with signing, the key must report exactly kPublicKeyBytes raw bytes.
  if (crypto.keyGetRawPublic(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) !=
          1 ||
      length != kPublicKeyBytes) {
    return std::nullopt;
  }
  return raw;
}

std::string generatePrivateKeyPEM() {
  const CryptoLibrary& crypto = CryptoLibrary::required();
  // The key type is named by the string "ED25519", with no further parameters.
  const Key key(crypto.keyGenerate(nullptr, nullptr, "ED25519"), {&crypto});
  const Bio bio(crypto.bioNew(crypto.bioMemoryMethod()), {&crypto});
  if (!key || !bio ||
      crypto.writePrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    // Failure is answered with an empty string.
    return {};
  }
  // What BIO_get_mem_data expands to, through the loaded library.
  char* data = nullptr;
  // BIO_CTRL_INFO returns the length and points `data` at the BIO's own buffer, so the text is
  // copied before the BIO is freed.
  const long length = crypto.bioControl(bio.get(), BIO_CTRL_INFO, 0, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::optional<std::string> bytesFromHex(std::string_view hex) {
  // An odd length, for example "abc", cannot form whole bytes and is refused.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexDigitValue(hex[i]);
    const int low = hexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "1f" gives high 1 and low 15, so (1 << 4) | 15 = 0x1f; any negative digit value above
    // rejects the whole string.
    bytes.push_back(static_cast<char>((high << 4) | low));
  }
  return bytes;
}

}  // namespace mevaro::ed25519
