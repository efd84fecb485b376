// The per-session result cache: search and compare results kept in memory
// and replayed for an identical later request (same encoding after the
// message id, controls included), until they age out, memory runs short, or
// a bind or an uncache call drops them.
#pragma once

#include <cstdint>

#include "dirclient/protocol/ldap_records.h"

constexpr uint32_t kCacheBuckets = 31;
constexpr int32_t kCacheBaseMemory = 280;  // the cache's own record
constexpr uint32_t kCacheOptAllErrors = 2;

struct LDAPCache {
  LDAPMessage* buckets[kCacheBuckets];
  LDAPMessage* pending;
  uint32_t timeout;
  int32_t limit;
  int32_t used;
  uint32_t enabled;
  uint32_t options;
};

int gslccae_LdapEnableCache(ClientCtx* hdl, LDAP* ld, uint32_t timeout, int32_t limit);
int gslccax_LdapDisableCache(ClientCtx* hdl, LDAP* ld);
int gslccao_LdapSetCacheOptions(ClientCtx* hdl, LDAP* ld, uint32_t options);
int gslccaf_LdapFlushCache(ClientCtx* hdl, LDAP* ld);
int gslccad_LdapDestroyCache(ClientCtx* hdl, LDAP* ld);
// 0 when the answer was queued from the cache under ld's current msgid, -1
// otherwise. ber is the request being encoded (bytes from start to the write
// position).
int gslccac_CheckCache(ClientCtx* hdl, LDAP* ld, uint32_t type, BerElement* ber);
int add_request_to_cache(ClientCtx* hdl, LDAP* ld, uint32_t type, BerElement* ber);
int gslccal_AddResultToCache(ClientCtx* hdl, LDAP* ld, LDAPMessage* msg);
int gslccat_LdapUncacheEntry(ClientCtx* hdl, LDAP* ld, const char* dn);
int gslccau_LdapUncacheRequest(ClientCtx* hdl, LDAP* ld, int msgid);
int gslccan_UncacheEntryOrReq(ClientCtx* hdl, LDAP* ld, const char* dn, int msgid);
int check_cache_memused(ClientCtx* hdl, LDAPCache* cache);
uint32_t gslccah_CacheHash(ClientCtx* hdl, BerElement* ber);
int gslccrq_RequestsEqual(ClientCtx* hdl, BerElement* a, BerElement* b);
int gslccmd_ChainMatchesDn(ClientCtx* hdl, LDAP* ld, LDAPMessage* head, const char* dn);
LDAPMessage* gslccmc_CopyMessage(ClientCtx* hdl, LDAP* ld, LDAPMessage* msg);
int32_t gslccaz_ChainSize(ClientCtx* hdl, LDAPMessage* head);
