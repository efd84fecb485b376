// LDAP URLs: the prefix test, parsing into an LDAPURLDesc, release and %XX
// decoding. The description keeps one working copy of the URL; host, DN and
// attribute names are cut out of it in place.
#include "dirclient/protocol/ldap_url.h"

#include <strings.h>

#include <cstring>

#include "dirclient/protocol/ldap_alloc.h"
#include "dirclient/protocol/ldap_trace.h"
#include "dirclient/runtime/gslu_memory.h"

namespace {

constexpr const char kDefaultFilter[] = "(objectClass=*)";

// A port text: empty (no port) or a decimal number 1..65535. Anything else
// would reach the connection layer as a wrapped or negative number.
bool parse_port(const char* text, uint32_t* port) {
  *port = 0;
  if (*text == '\0') return true;
  uint32_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint32_t>(*p - '0');
    if (v > 65535) return false;
  }
  if (v == 0) return false;
  *port = v;
  return true;
}

// Cuts the host part (NUL-terminated, writable) into host and port.
int split_host(char* hostpart, char** host, uint32_t* port) {
  char* close = std::strchr(hostpart, ']');
  char* port_text = nullptr;
  if (close) {
    char* open = std::strchr(hostpart, '[');
    if (!open || open > close) return LDAP_URL_ERR_BADHOST;
    if (close[1] != '\0') {
      if (close[1] != ':') return LDAP_URL_ERR_BADHOST;
      close[1] = '\0';
      port_text = close + 2;
    }
  } else if (char* colon = std::strchr(hostpart, ':')) {
    *colon = '\0';
    port_text = colon + 1;
  }
  if (port_text && !parse_port(port_text, port)) return LDAP_URL_ERR_BADHOST;
  gslcurx_UnescapeUrl(hostpart);
  *host = *hostpart ? hostpart : nullptr;
  return LDAP_URL_SUCCESS;
}

}  // namespace

int gslcurh_HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c - 0x57;  // "a" to "f" give 10 to 15; other characters are not refused
}

void gslcurx_UnescapeUrl(char* text) {
  if (!text) return;
  char* out = text;
  for (const char* in = text; *in;) {
    if (*in != '%') {
      *out++ = *in++;
      continue;
    }
    if (in[1] == '\0' || in[2] == '\0') break;  // an escape cut short ends the text
    *out++ = static_cast<char>(16 * gslcurh_HexValue(static_cast<unsigned char>(in[1])) +
                               gslcurh_HexValue(static_cast<unsigned char>(in[2])));
    in += 3;
  }
  *out = '\0';
}

int gslcuri_SkipUrlPrefix(ClientCtx* hdl, const char** text, int* enclosed) {
  if (!gslucGetCtx(hdl) || !text || !*text) return 0;
  const char* p = *text;
  int encl = 0;
  if (*p == '<') {
    encl = 1;
    ++p;
  }
  size_t left = std::strlen(p);
  if (left >= 4 && strncasecmp(p, "URL:", 4) == 0) {
    p += 4;
    left -= 4;
  }
  if (left < 7 || strncasecmp(p, "ldap://", 7) != 0) return 0;
  *text = p + 7;
  if (enclosed) *enclosed = encl;
  return 1;
}

int gslcuru_IsLdapUrl(ClientCtx* hdl, const char* text) {
  int enclosed = 0;
  return gslcuri_SkipUrlPrefix(hdl, &text, &enclosed);
}

int gslcurf_FreeUrlDesc(ClientCtx* hdl, LDAPURLDesc* desc) {
  GSLUCTX* ctx = gslucGetCtx(hdl);
  if (!ctx || !desc) return 0;
  gslumFree(ctx, desc->lud_string);
  gslumFree(ctx, desc->lud_attrs);
  gslumFree(ctx, desc->lud_filter);
  gslumFree(ctx, desc);
  return 0;
}

int gslcurp_UrlParse(ClientCtx* hdl, const char* text, LDAPURLDesc** out) {
  GSLUCTX* ctx = gslucGetCtx(hdl);
  if (!ctx) return LDAP_PARAM_ERROR;
  ldapint::ftrace(ctx, "ldap_url_parse(%s)\n", ldapint::nz(text));
  if (out) *out = nullptr;
  int enclosed = 0;
  if (!out || !gslcuri_SkipUrlPrefix(hdl, &text, &enclosed)) return LDAP_URL_ERR_NOTLDAP;

  auto* d = ldapint::zalloc<LDAPURLDesc>(ctx);
  char* copy = d ? ldapint::strdup(ctx, text) : nullptr;
  if (!copy) {
    gslumFree(ctx, d);
    return LDAP_URL_ERR_MEM;
  }
  size_t len = std::strlen(copy);
  if (enclosed && len > 0 && copy[len - 1] == '>') copy[len - 1] = '\0';
  d->lud_string = copy;
  d->lud_scope = LDAP_SCOPE_BASE;
  d->lud_filter = ldapint::strdup(ctx, kDefaultFilter);
  auto fail = [&](int rc) {
    gslcurf_FreeUrlDesc(hdl, d);
    return rc;
  };
  if (!d->lud_filter) return fail(LDAP_URL_ERR_MEM);

  char* slash = std::strchr(copy, '/');
  if (!slash) return fail(LDAP_URL_ERR_NODN);
  *slash = '\0';
  char* dn = slash + 1;

  int rc = split_host(copy, &d->lud_host, &d->lud_port);
  if (rc != LDAP_URL_SUCCESS) return fail(rc);

  // dn?attributes?scope?filter: a "?" after the third stays in the filter.
  char* parts[3] = {nullptr, nullptr, nullptr};
  char* at = dn;
  for (char*& part : parts) {
    char* q = std::strchr(at, '?');
    if (!q) break;
    *q = '\0';
    part = at = q + 1;
  }
  char* attrs = parts[0];
  char* scope = parts[1];
  char* filter = parts[2];

  if (filter && *filter) {
    gslcurx_UnescapeUrl(filter);
    char* f = ldapint::strdup(ctx, filter);
    if (!f) return fail(LDAP_URL_ERR_MEM);
    gslumFree(ctx, d->lud_filter);
    d->lud_filter = f;
  }
  if (scope && *scope) {
    if (strcasecmp(scope, "one") == 0)
      d->lud_scope = LDAP_SCOPE_ONELEVEL;
    else if (strcasecmp(scope, "base") == 0)
      d->lud_scope = LDAP_SCOPE_BASE;
    else if (strcasecmp(scope, "sub") == 0)
      d->lud_scope = LDAP_SCOPE_SUBTREE;
    else
      return fail(LDAP_URL_ERR_BADSCOPE);
    d->lud_scope_given = 1;
  }
  if (*dn) {
    gslcurx_UnescapeUrl(dn);
    d->lud_dn = dn;
  }
  if (attrs && *attrs) {
    size_t count = 1;
    for (const char* p = attrs; *p; ++p) count += *p == ',';
    d->lud_attrs = ldapint::zalloc_array<char*>(ctx, count + 1);
    if (!d->lud_attrs) return fail(LDAP_URL_ERR_MEM);
    size_t i = 0;
    for (char* name = attrs; name; ++i) {
      char* comma = std::strchr(name, ',');
      if (comma) *comma = '\0';
      gslcurx_UnescapeUrl(name);
      d->lud_attrs[i] = name;
      name = comma ? comma + 1 : nullptr;
    }
  }
  *out = d;
  return LDAP_URL_SUCCESS;
}
