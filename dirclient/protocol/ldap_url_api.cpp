// Programming interface: LDAP URLs.
#include "dirclient/protocol/api_frame.h"
#include "dirclient/protocol/ldap_url.h"

extern "C" {

int qel_ldap_is_ldap_url(ClientCtx* hdl, const char* url) {
  QEL_FRAME("qel_ldap_is_ldap_url", 0);
  return gslcuru_IsLdapUrl(hdl, url);
}
int ldap_is_ldap_url(const char* url) {
  PUB_FRAME("ldap_is_ldap_url");
  return qel_ldap_is_ldap_url(nullptr, url);
}

int qel_ldap_url_parse(ClientCtx* hdl, const char* url, LDAPURLDesc** ludpp) {
  QEL_FRAME("qel_ldap_url_parse", LDAP_PARAM_ERROR);
  return gslcurp_UrlParse(hdl, url, ludpp);
}
int ldap_url_parse(const char* url, LDAPURLDesc** ludpp) {
  PUB_FRAME("ldap_url_parse");
  return qel_ldap_url_parse(nullptr, url, ludpp);
}

void qel_ldap_free_urldesc(ClientCtx* hdl, LDAPURLDesc* ludp) {
  QEL_FRAME("qel_ldap_free_urldesc", );
  gslcurf_FreeUrlDesc(hdl, ludp);
}
void ldap_free_urldesc(LDAPURLDesc* ludp) {
  PUB_FRAME("ldap_free_urldesc");
  qel_ldap_free_urldesc(nullptr, ludp);
}

int qel_ldap_url_search(ClientCtx* hdl, LDAP* ld, const char* url, int attrsonly) {
  QEL_FRAME("qel_ldap_url_search", -1);
  return gslcurs_UrlSearch(hdl, ld, url, attrsonly);
}
int ldap_url_search(LDAP* ld, const char* url, int attrsonly) {
  PUB_FRAME("ldap_url_search");
  return qel_ldap_url_search(nullptr, ld, url, attrsonly);
}

int qel_ldap_url_search_s(ClientCtx* hdl, LDAP* ld, const char* url, int attrsonly, LDAPMessage** res) {
  QEL_FRAME("qel_ldap_url_search_s", LDAP_PARAM_ERROR);
  return gslcurss_UrlSearchS(hdl, ld, url, attrsonly, res);
}
int ldap_url_search_s(LDAP* ld, const char* url, int attrsonly, LDAPMessage** res) {
  PUB_FRAME("ldap_url_search_s");
  return qel_ldap_url_search_s(nullptr, ld, url, attrsonly, res);
}

int qel_ldap_url_search_st(ClientCtx* hdl, LDAP* ld, const char* url, int attrsonly, struct timeval* timeout,
                           LDAPMessage** res) {
  QEL_FRAME("qel_ldap_url_search_st", LDAP_PARAM_ERROR);
  return gslcurst_UrlSearchSt(hdl, ld, url, attrsonly, timeout, res);
}
int ldap_url_search_st(LDAP* ld, const char* url, int attrsonly, struct timeval* timeout, LDAPMessage** res) {
  PUB_FRAME("ldap_url_search_st");
  return qel_ldap_url_search_st(nullptr, ld, url, attrsonly, timeout, res);
}

}  // extern "C"
