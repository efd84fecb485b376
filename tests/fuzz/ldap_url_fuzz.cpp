// LDAP URL parsing of hostile text: the bytes (up to the first NUL) are parsed,
// every field of a parsed description is read, and host, DN and attribute
// names must lie inside the description's working copy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ldap.h"

namespace {

// The working copy is at most as long as the input; the parser cuts it with
// NULs, so its own length says nothing.
void must_be_inside(const LDAPURLDesc* d, size_t input_len, const char* p) {
  if (!p) return;
  if (p < d->lud_string || p > d->lud_string + input_len) std::abort();
  (void)std::strlen(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  (void)ldap_is_ldap_url(text.data());
  LDAPURLDesc* d = nullptr;
  int rc = ldap_url_parse(text.data(), &d);
  if (rc != LDAP_URL_SUCCESS) {
    if (d) std::abort();
    return 0;
  }
  must_be_inside(d, size, d->lud_host);
  must_be_inside(d, size, d->lud_dn);
  for (char** a = d->lud_attrs; a && *a; ++a) must_be_inside(d, size, *a);
  if (!d->lud_filter || d->lud_scope > 2 || d->lud_port > 65535) std::abort();
  (void)std::strlen(d->lud_filter);
  ldap_free_urldesc(d);
  return 0;
}
