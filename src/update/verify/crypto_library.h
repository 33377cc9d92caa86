#pragma once

// The OpenSSL calls of the update's digests and signatures. libcrypto takes about 1.4 MB
// resident as soon as it is loaded (its relocations and start-up alone), which a bridge that
// never updates should not carry: it is loaded when the first digest or signature is made.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>

#include "platform/result.h"

namespace mevaro {

struct CryptoLibrary {
  decltype(&EVP_MD_CTX_new) mdContextNew = nullptr;
  decltype(&EVP_MD_CTX_free) mdContextFree = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_DigestInit_ex) digestInit = nullptr;
  decltype(&EVP_DigestUpdate) digestUpdate = nullptr;
  decltype(&EVP_DigestFinal_ex) digestFinal = nullptr;
  decltype(&EVP_PKEY_new_raw_public_key) keyNewRawPublic = nullptr;
  decltype(&EVP_PKEY_get_raw_public_key) keyGetRawPublic = nullptr;
  decltype(&EVP_PKEY_get_base_id) keyBaseId = nullptr;
  decltype(&EVP_PKEY_Q_keygen) keyGenerate = nullptr;
  decltype(&EVP_PKEY_free) keyFree = nullptr;
  decltype(&EVP_DigestVerifyInit) digestVerifyInit = nullptr;
  decltype(&EVP_DigestVerify) digestVerify = nullptr;
  decltype(&EVP_DigestSignInit) digestSignInit = nullptr;
  decltype(&EVP_DigestSign) digestSign = nullptr;
  decltype(&BIO_new) bioNew = nullptr;
  decltype(&BIO_new_mem_buf) bioNewMemoryBuffer = nullptr;
  decltype(&BIO_s_mem) bioMemoryMethod = nullptr;
  decltype(&BIO_ctrl) bioControl = nullptr;
  decltype(&BIO_free) bioFree = nullptr;
  decltype(&PEM_read_bio_PrivateKey) readPrivateKey = nullptr;
  decltype(&PEM_write_bio_PrivateKey) writePrivateKey = nullptr;

  // libcrypto loaded once for the life of the process; later calls answer the same. Failure,
  // every time: the loader's text (the library or one of its calls is missing). Any thread.
  [[nodiscard]] static Result<const CryptoLibrary*, std::string> load();

  // load() where going on without the library is impossible: a failure ends the program with
  // the loader's text on standard error. Only for work that follows a download, which loaded
  // libcrypto already with the transport (libcurl needs it), or that verified a signature
  // first (which reports a missing library as its failure).
  static const CryptoLibrary& required();
};

}  // namespace mevaro
