/*
 * Signs and verifies Ed25519 messages through OpenSSL's one-shot digest-sign interface. It also
 * derives a raw public key from a PEM private key, generates new PEM keys and turns hexadecimal
 * into bytes. Every OpenSSL object is held by a unique_ptr with its own freeing deleter, so each
 * early return releases it.
 */
#include "update/ed25519.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "platform/hex.h"

namespace mevaro::ed25519 {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Reads the PEM from a read-only memory buffer with no passphrase callback, and refuses a valid
// key of any other algorithm, so callers only ever hold Ed25519 keys.
Key privateKeyFromPEM(std::string_view pem) {
  const std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
  return key;
}

}  // namespace

bool verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  // A key or signature of the wrong length is rejected before OpenSSL is asked, so a malformed
  // input simply fails verification.
  if (publicKey.size() != kPublicKeyBytes || signature.size() != kSignatureBytes) return false;
  const Key key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), publicKey.size()));
  const Context context(EVP_MD_CTX_new());
  if (!key || !context) return false;
  // Ed25519 signs the message itself, in one pass, without a separate digest.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(context.get(), bytesOf(signature), signature.size(), bytesOf(message),
                          message.size()) == 1;
}

std::optional<std::string> sign(std::string_view privateKeyPEM, std::string_view message) {
  const Key key = privateKeyFromPEM(privateKeyPEM);
  const Context context(EVP_MD_CTX_new());
  if (!key || !context) return std::nullopt;
  if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return std::nullopt;
  }
  // The buffer is sized beforehand, and length must come back as kSignatureBytes; any other length
  // is treated as failure.
  std::string signature(kSignatureBytes, '\0');
  std::size_t length = signature.size();
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     bytesOf(message), message.size()) != 1 ||
      length != kSignatureBytes) {
    return std::nullopt;
  }
  return signature;
}

std::optional<std::string> publicKeyOf(std::string_view privateKeyPEM) {
  const Key key = privateKeyFromPEM(privateKeyPEM);
  if (!key) return std::nullopt;
  std::string raw(kPublicKeyBytes, '\0');
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()),
                                  &length) != 1 ||
      length != kPublicKeyBytes) {
    return std::nullopt;
  }
  return raw;
}

std::string generatePrivateKeyPEM() {
  const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!key || !bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return {};
  }
  char* data = nullptr;
  // The data pointer refers into the BIO's own memory, so it is copied into the string before bio
  // is freed on return. An empty string means that generation or writing failed.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::optional<std::string> bytesFromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  // Two digits make each byte, the high one first: "4f" gives 4 << 4 | 15 = 79. An odd length, or
  // any digit that hexDigitValue rejects, gives nothing.
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexDigitValue(hex[i]);
    const int low = hexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>((high << 4) | low));
  }
  return bytes;
}

}  // namespace mevaro::ed25519
