// Workers of the LDAP URL functions: the prefix test, the parser into an
// LDAPURLDesc, its release, %XX decoding and the searches a URL names. They
// take the client context handle first (null: the process context); the
// record LDAPURLDesc and the public entries are declared in include/ldap.h.
#pragma once

#include <cstdint>

#include "ldap.h"

// Moves *text past an optional "<", an optional "URL:" and the scheme
// "ldap://" (all without regard to case). 1 for an LDAP URL (the pointer then
// moved, *enclosed set when a "<" was met), else 0 and nothing moved.
int gslcuri_SkipUrlPrefix(ClientCtx* hdl, const char** text, int* enclosed);
int gslcuru_IsLdapUrl(ClientCtx* hdl, const char* text);
// 0, or LDAP_URL_ERR_* of include/ldap.h; *out is null unless 0 is returned.
int gslcurp_UrlParse(ClientCtx* hdl, const char* text, LDAPURLDesc** out);
int gslcurf_FreeUrlDesc(ClientCtx* hdl, LDAPURLDesc* desc);
// Decodes %XX escapes in place; a "%" without two characters after it ends
// the text there.
void gslcurx_UnescapeUrl(char* text);
int gslcurh_HexValue(int c);
int gslcurs_UrlSearch(ClientCtx* hdl, LDAP* ld, const char* url, int attrsonly);
int gslcurss_UrlSearchS(ClientCtx* hdl, LDAP* ld, const char* url, int attrsonly, LDAPMessage** res);
int gslcurst_UrlSearchSt(ClientCtx* hdl, LDAP* ld, const char* url, int attrsonly, struct timeval* timeout,
                         LDAPMessage** res);
