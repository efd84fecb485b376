#include "kits/ossl_providers.h"

#include <openssl/provider.h>

#include <mutex>

#include "kits/toolkit_status.h"

namespace {

// The provider handles stay loaded for the life of the process: every
// algorithm fetched from them refers back to them, and OpenSSL's own exit
// handler releases them.
int load_once() {
  OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
  if (deflt == nullptr) return TK_E_PROVIDER;
  OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  if (legacy == nullptr) return TK_E_PROVIDER;
  return TK_SUCCESS;
}

}  // namespace

extern "C" int tk_load_providers(void) {
  static std::once_flag once;
  static int status = TK_E_PROVIDER;
  std::call_once(once, [] { status = load_once(); });
  return status;
}
