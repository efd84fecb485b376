// Programming interface: searches, result waiting, result codes.
#include <cstring>
#include "dirclient/protocol/api_frame.h"

extern "C" {

int qel_ldap_search(ClientCtx* hdl, LDAP* ld, const char* base, int scope, const char* filter, char** attrs, int attrsonly) {
  QEL_FRAME("qel_ldap_search", -1);
  return gslcsea_LdapSearch(hdl, ld, base, scope, filter, attrs, attrsonly);
}
int ldap_search(LDAP* ld, const char* base, int scope, const char* filter, char** attrs, int attrsonly) {
  PUB_FRAME("ldap_search");
  return qel_ldap_search(nullptr, ld, base, scope, filter, attrs, attrsonly);
}

int qel_ldap_search_ext(ClientCtx* hdl, LDAP* ld, const char* base, int scope, const char* filter, char** attrs, int attrsonly, LDAPControl** sctrls, LDAPControl** cctrls, struct timeval* timeout, int sizelimit, int* msgidp) {
  QEL_FRAME("qel_ldap_search_ext", LDAP_PARAM_ERROR);
  return gslcsex_LdapSearchExt(hdl, ld, base, scope, filter, attrs, attrsonly, sctrls, cctrls, timeout, sizelimit, msgidp);
}
int ldap_search_ext(LDAP* ld, const char* base, int scope, const char* filter, char** attrs, int attrsonly, LDAPControl** sctrls, LDAPControl** cctrls, struct timeval* timeout, int sizelimit, int* msgidp) {
  PUB_FRAME("ldap_search_ext");
  return qel_ldap_search_ext(nullptr, ld, base, scope, filter, attrs, attrsonly, sctrls, cctrls, timeout, sizelimit, msgidp);
}

int qel_ldap_search_ext_s(ClientCtx* hdl, LDAP* ld, const char* base, int scope, const char* filter, char** attrs, int attrsonly, LDAPControl** sctrls, LDAPControl** cctrls, struct timeval* timeout, int sizelimit, LDAPMessage** res) {
  QEL_FRAME("qel_ldap_search_ext_s", LDAP_PARAM_ERROR);
  return gslcses_LdapSearchExtS(hdl, ld, base, scope, filter, attrs, attrsonly, sctrls, cctrls, timeout, sizelimit, res);
}
int ldap_search_ext_s(LDAP* ld, const char* base, int scope, const char* filter, char** attrs, int attrsonly, LDAPControl** sctrls, LDAPControl** cctrls, struct timeval* timeout, int sizelimit, LDAPMessage** res) {
  PUB_FRAME("ldap_search_ext_s");
  return qel_ldap_search_ext_s(nullptr, ld, base, scope, filter, attrs, attrsonly, sctrls, cctrls, timeout, sizelimit, res);
}

int qel_ldap_search_s(ClientCtx* hdl, LDAP* ld, const char* base, int scope, const char* filter, char** attrs, int attrsonly, LDAPMessage** res) {
  QEL_FRAME("qel_ldap_search_s", LDAP_PARAM_ERROR);
  return qel_ldap_search_ext_s(hdl, ld, base, scope, filter, attrs, attrsonly, nullptr, nullptr, nullptr, -1, res);
}
int ldap_search_s(LDAP* ld, const char* base, int scope, const char* filter, char** attrs, int attrsonly, LDAPMessage** res) {
  PUB_FRAME("ldap_search_s");
  return qel_ldap_search_s(nullptr, ld, base, scope, filter, attrs, attrsonly, res);
}

int qel_ldap_search_st(ClientCtx* hdl, LDAP* ld, const char* base, int scope, const char* filter, char** attrs, int attrsonly, struct timeval* timeout, LDAPMessage** res) {
  QEL_FRAME_QUIET(LDAP_PARAM_ERROR);
  if (res) *res = nullptr;
  if (!ld || !res) return LDAP_PARAM_ERROR;
  int id = gslcsea_LdapSearch(hdl, ld, base, scope, filter, attrs, attrsonly);
  if (id < 0) return static_cast<int>(ld->ld_errno);
  return gslcsew_SearchWait(hdl, ld, id, timeout, res);
}
int ldap_search_st(LDAP* ld, const char* base, int scope, const char* filter, char** attrs, int attrsonly, struct timeval* timeout, LDAPMessage** res) {
  PUB_FRAME("ldap_search_st");
  return qel_ldap_search_st(nullptr, ld, base, scope, filter, attrs, attrsonly, timeout, res);
}

int qel_ldap_sort_entries(ClientCtx* hdl, LDAP* ld, LDAPMessage** chain, const char* attr, LDAP_SORT_CMP cmp) {
  QEL_FRAME("qel_ldap_sort_entries", LDAP_PARAM_ERROR);
  return gslcsoe_SortEntries(hdl, ld, chain, attr, cmp);
}
int ldap_sort_entries(LDAP* ld, LDAPMessage** chain, const char* attr, LDAP_SORT_CMP cmp) {
  PUB_FRAME("ldap_sort_entries");
  return qel_ldap_sort_entries(nullptr, ld, chain, attr, cmp);
}

int qel_ldap_result(ClientCtx* hdl, LDAP* ld, int msgid, int all, struct timeval* timeout, LDAPMessage** res) {
  QEL_FRAME("qel_ldap_result", -1);
  return gslcrs_LdapResult(hdl, ld, msgid, all, timeout, res);
}
int ldap_result(LDAP* ld, int msgid, int all, struct timeval* timeout, LDAPMessage** res) {
  PUB_FRAME("ldap_result");
  return qel_ldap_result(nullptr, ld, msgid, all, timeout, res);
}

int qel_ldap_msgdelete(ClientCtx* hdl, LDAP* ld, int msgid) {
  QEL_FRAME("qel_ldap_msgdelete", LDAP_PARAM_ERROR);
  return gslcmsd_MessageDelete(hdl, ld, msgid);
}
int ldap_msgdelete(LDAP* ld, int msgid) {
  PUB_FRAME("ldap_msgdelete");
  return qel_ldap_msgdelete(nullptr, ld, msgid);
}

int qel_ldap_result2error(ClientCtx* hdl, LDAP* ld, LDAPMessage* r, int freeit) {
  QEL_FRAME("qel_ldap_result2error", LDAP_PARAM_ERROR);
  return gslcerr_Result2Error(hdl, ld, r, freeit);
}
int ldap_result2error(LDAP* ld, LDAPMessage* r, int freeit) {
  PUB_FRAME("ldap_result2error");
  return qel_ldap_result2error(nullptr, ld, r, freeit);
}

int qel_ldap_parse_result(ClientCtx* hdl, LDAP* ld, LDAPMessage* res, int* errcodep, char** matcheddnp, char** errmsgp, char*** referralsp, LDAPControl*** serverctrlsp, int freeit) {
  QEL_FRAME("qel_ldap_parse_result", LDAP_PARAM_ERROR);
  return gslcerl_LdapParseResult(hdl, ld, res, errcodep, matcheddnp, errmsgp, referralsp, serverctrlsp, freeit);
}
int ldap_parse_result(LDAP* ld, LDAPMessage* res, int* errcodep, char** matcheddnp, char** errmsgp, char*** referralsp, LDAPControl*** serverctrlsp, int freeit) {
  PUB_FRAME("ldap_parse_result");
  return qel_ldap_parse_result(nullptr, ld, res, errcodep, matcheddnp, errmsgp, referralsp, serverctrlsp, freeit);
}

int qel_ldap_get_lderrno(ClientCtx* hdl, LDAP* ld, char** m, char** s) {
  QEL_FRAME("qel_ldap_get_lderrno", LDAP_PARAM_ERROR);
  return gslcerge_GetLdErrno(hdl, ld, m, s);
}
int ldap_get_lderrno(LDAP* ld, char** m, char** s) {
  PUB_FRAME("ldap_get_lderrno");
  return qel_ldap_get_lderrno(nullptr, ld, m, s);
}

int qel_ldap_set_lderrno(ClientCtx* hdl, LDAP* ld, int e, char* m, char* s) {
  QEL_FRAME("qel_ldap_set_lderrno", LDAP_PARAM_ERROR);
  return gslcerse_SetLdErrno(hdl, ld, e, m, s);
}
int ldap_set_lderrno(LDAP* ld, int e, char* m, char* s) {
  PUB_FRAME("ldap_set_lderrno");
  return qel_ldap_set_lderrno(nullptr, ld, e, m, s);
}

char* qel_ldap_err2string(ClientCtx* hdl, int err) {
  QEL_FRAME("qel_ldap_err2string", nullptr);
  return gslcers_Err2String(hdl, err);
}
char* ldap_err2string(int err) {
  PUB_FRAME("ldap_err2string");
  return qel_ldap_err2string(nullptr, err);
}

void qel_ldap_perror(ClientCtx* hdl, LDAP* ld, const char* s) {
  QEL_FRAME("qel_ldap_perror", );
  gslcerp_Perror(hdl, ld, s);
}
void ldap_perror(LDAP* ld, const char* s) {
  PUB_FRAME("ldap_perror");
  qel_ldap_perror(nullptr, ld, s);
}

}  // extern "C"
