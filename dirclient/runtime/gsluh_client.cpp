/* The client family of the hash table: fetches the process context itself and
 * narrows the statuses to 0, 2 and the duplicate code. */
#include "dirclient/runtime/gsluh_internal.h"

extern "C" {

int gsluhClntHashTableAlloc(GSLUCTX *ctx, uint32_t buckets, GsluhHashTable **out, uint32_t bucket_locks) {
  int rc = gsluhHashTableAlloc(gsluh::ctx_of(ctx), buckets, nullptr, out, bucket_locks);
  if (rc != GSLUH_OK) {
    if (out) *out = nullptr;
    return GSLUH_FAIL;
  }
  return GSLUH_OK;
}

int gsluhClntHashTableFree(GSLUCTX *ctx, GsluhHashTable *table) {
  return gsluhHashTableFree(gsluh::ctx_of(ctx), table) == GSLUH_OK ? GSLUH_OK : GSLUH_FAIL;
}

int gsluhClntHashInsert(GsluhHashTable *table, const char *key, void *value) {
  int rc = gsluhHashInsert(gsluGetCtx(), table, key, value, 0);
  if (rc == GSLUH_OK) return GSLUH_OK;
  return rc == GSLUH_DUPLICATE ? GSLUH_CLNT_DUPLICATE : GSLUH_FAIL;
}

int gsluhClntHashSearch(GsluhHashTable *table, const char *key, void **out_value) {
  return gsluhHashSearch(gsluGetCtx(), table, key, out_value);
}

int gsluhClntHashDelete(GsluhHashTable *table, const char *key) {
  return gsluhHashDelete(gsluGetCtx(), table, key) == GSLUH_OK ? GSLUH_OK : GSLUH_FAIL;
}

}  // extern "C"
