// Digests of algorithm objects through EVP_MD.
#include <openssl/evp.h>

#include <cstring>

#include "kits/crypto_objects.h"
#include "kits/ossl_providers.h"
#include "kits/toolkit_status.h"

using Phase = B_AlgorithmObject::Phase;

extern "C" int B_DigestInit(B_ALGORITHM_OBJ algorithmObject) {
  if (algorithmObject == nullptr) return TK_E_ARGUMENT;
  if (algorithmObject->digest_name.empty()) return TK_E_ALGORITHM_NOT_SET;
  if (tk_load_providers() != TK_SUCCESS) return TK_E_PROVIDER;
  algorithmObject->phase = Phase::kNone;
  qelzt::kits::MdPtr md(EVP_MD_fetch(nullptr, algorithmObject->digest_name.c_str(), nullptr));
  if (!md) return TK_E_UNSUPPORTED;
  qelzt::kits::MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return TK_E_ALLOC;
  if (EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) != 1) return TK_E_INTERNAL;
  algorithmObject->md_ctx = std::move(ctx);
  algorithmObject->phase = Phase::kDigest;
  return TK_SUCCESS;
}

extern "C" int B_DigestUpdate(B_ALGORITHM_OBJ algorithmObject, const unsigned char *partIn, unsigned int partInLen) {
  if (algorithmObject == nullptr || (partIn == nullptr && partInLen != 0)) return TK_E_ARGUMENT;
  if (algorithmObject->phase != Phase::kDigest) return TK_E_ALGORITHM_NOT_SET;
  if (partInLen == 0) return TK_SUCCESS;
  return EVP_DigestUpdate(algorithmObject->md_ctx.get(), partIn, partInLen) == 1 ? TK_SUCCESS : TK_E_INTERNAL;
}

extern "C" int B_DigestFinal(B_ALGORITHM_OBJ algorithmObject, unsigned char *digest, unsigned int *digestLen,
                             unsigned int maxDigestLen) {
  if (algorithmObject == nullptr || digest == nullptr || digestLen == nullptr) return TK_E_ARGUMENT;
  if (algorithmObject->phase != Phase::kDigest) return TK_E_ALGORITHM_NOT_SET;
  *digestLen = 0;
  const int size = EVP_MD_CTX_get_size(algorithmObject->md_ctx.get());
  if (size <= 0) return TK_E_INTERNAL;
  // Refused before the final step, so the digest can still be finished into
  // a larger buffer.
  if (static_cast<unsigned int>(size) > maxDigestLen) return TK_E_BUFFER;
  unsigned int produced = 0;
  int ok = EVP_DigestFinal_ex(algorithmObject->md_ctx.get(), digest, &produced);
  algorithmObject->phase = Phase::kNone;
  algorithmObject->md_ctx.reset();
  if (ok != 1) return TK_E_INTERNAL;
  *digestLen = produced;
  return TK_SUCCESS;
}
