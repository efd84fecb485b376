// Chasing referrals: every URL a server refers a request to becomes a child
// request, re-encoded for the URL and sent to its server, within the
// session's hop limit; and the stored rebind credentials new connections may
// bind with.
#pragma once

#include <cstdint>

#include "dirclient/protocol/ldap_records.h"

struct LDAPRebindInfo {
  char* dn;
  char* password;  // wiped when freed
  uint32_t method;
  char* extra;
};

int gslcred_ChaseV3Referrals(ClientCtx* hdl, LDAP* ld, LDAPRequest* req, char** refs, int reference,
                             int* had_refs, int* chased);
int gslcred_ChaseV2Referral(ClientCtx* hdl, LDAP* ld, LDAPRequest* req, char** text, int* count, int* chased);
int gslcred_ChaseOneReferral(ClientCtx* hdl, LDAP* ld, LDAPRequest* parent, LDAPRequest* root, const char* url,
                             const char* label, int* unfollowed);
int gslcred_AppendReferralText(ClientCtx* hdl, LDAP* ld, char** text, const char* url);
// True when the tree's root request is a bind: binds are never chased.
bool gslcred_IsBindTree(LDAPRequest* req);

int gslcred_StoreRebindInfo(GSLUCTX* ctx, LDAP* ld, const char* dn, const char* password, uint32_t method,
                            const char* extra);
int gslcred_SetRebindInfo(GSLUCTX* ctx, LDAP* ld, const char* dn, const char* password, uint32_t method,
                          const char* extra);
int gslcred_RebindProc(LDAP* ld, char** dnp, char** passwdp, int* methodp, int freeit);
int gslcred_FreeRebindInfo(GSLUCTX* ctx, LDAP* ld);
