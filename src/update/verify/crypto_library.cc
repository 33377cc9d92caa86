/*
 * Loads libcrypto on first use and binds each of CryptoLibrary's function pointers by its OpenSSL
 * name. load keeps a single result, success or failure, for the life of the process. required
 * turns a failure into a message on standard error and an abort.
 */
#include "update/verify/crypto_library.h"

#include <cstdio>
#include <cstdlib>

#include "platform/shared_library.h"

namespace mevaro {

namespace {

Result<CryptoLibrary, std::string> open() {
  // Major version 3, which provides EVP_PKEY_get_base_id and EVP_PKEY_Q_keygen.
  auto library = SharedLibrary::open("libcrypto.so.3");
  if (!library) return makeUnexpected(std::move(library.error()));
  CryptoLibrary crypto;
  // The lookups are not checked one by one; failure() is asked once, after all of them.
  SymbolLookup find(*library);
  find("EVP_MD_CTX_new", crypto.mdContextNew);
  find("EVP_MD_CTX_free", crypto.mdContextFree);
  find("EVP_sha256", crypto.sha256);
  find("EVP_DigestInit_ex", crypto.digestInit);
  find("EVP_DigestUpdate", crypto.digestUpdate);
  find("EVP_DigestFinal_ex", crypto.digestFinal);
  find("EVP_PKEY_new_raw_public_key", crypto.keyNewRawPublic);
  find("EVP_PKEY_get_raw_public_key", crypto.keyGetRawPublic);
  find("EVP_PKEY_get_base_id", crypto.keyBaseId);
  find("EVP_PKEY_Q_keygen", crypto.keyGenerate);
  find("EVP_PKEY_free", crypto.keyFree);
  find("EVP_DigestVerifyInit", crypto.digestVerifyInit);
  find("EVP_DigestVerify", crypto.digestVerify);
  find("EVP_DigestSignInit", crypto.digestSignInit);
  find("EVP_DigestSign", crypto.digestSign);
  find("BIO_new", crypto.bioNew);
  find("BIO_new_mem_buf", crypto.bioNewMemoryBuffer);
  find("BIO_s_mem", crypto.bioMemoryMethod);
  find("BIO_ctrl", crypto.bioControl);
  find("BIO_free", crypto.bioFree);
  find("PEM_read_bio_PrivateKey", crypto.readPrivateKey);
  find("PEM_write_bio_PrivateKey", crypto.writePrivateKey);
  if (find.failure()) return makeUnexpected(*find.failure());
  return crypto;
}

}  // namespace

Result<const CryptoLibrary*, std::string> CryptoLibrary::load() {
  // A function-local static is initialized once even under concurrent first calls; a failure is
  // kept as well, so loading is never retried.
  static const Result<CryptoLibrary, std::string> loaded = open();
  if (!loaded) return makeUnexpected(loaded.error());
  // The pointer refers to the static and stays valid for the rest of the process.
  return &*loaded;
}

const CryptoLibrary& CryptoLibrary::required() {
  const auto crypto = load();
  if (!crypto) {
    std::fprintf(stderr, "%s\n", crypto.error().c_str());
    std::abort();
  }
  return **crypto;
}

}  // namespace mevaro
