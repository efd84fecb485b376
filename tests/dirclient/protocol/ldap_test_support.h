// Shared pieces of the directory tests: the test directory served by a real
// slapd, rendering of results as LDIF the way ldapsearch prints them, and a
// few small helpers.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <strings.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ldap.h"
#include "tests/peers/slapd_peer.h"

namespace qelzt::test {

inline std::string fixture_ldif() { return read_file(std::string(QELZT_FIXTURES_DIR) + "/ldif/directory.ldif"); }

inline SlapdOptions directory_options(const std::string& extra_ldif = "") {
  SlapdOptions o;
  SlapdDatabase db;
  db.suffix = "o=a";
  db.ldif = fixture_ldif() + "\n" + extra_ldif;
  // Anonymous users read everything but passwords; the admin writes.
  db.extra = "access to attrs=userPassword by self write by anonymous auth by * none\n"
             "access to * by * read\n"
             "limits anonymous size.soft=unlimited size.hard=unlimited\n";
  o.databases.push_back(db);
  return o;
}

inline std::string b64(const std::string& s) {
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// "name: value", or "name:: base64" when LDIF cannot carry the value as it is.
inline std::string ldif_line(const std::string& name, const std::string& v) {
  bool encode = !v.empty() && (v[0] == ' ' || v[0] == ':' || v[0] == '<' || v.back() == ' ');
  // ldapsearch always encodes passwords.
  if (strcasecmp(name.c_str(), "userPassword") == 0) encode = true;
  for (unsigned char c : v)
    if (c < 0x20 || c > 0x7e) encode = true;
  if (encode) return name + ":: " + b64(v) + "\n";
  return name + ": " + v + "\n";
}

// Entries of a chain as "ldapsearch -LLL -o ldif-wrap=no" prints them.
inline std::string render_ldif(LDAP* ld, LDAPMessage* chain, bool attrsonly = false) {
  std::string out;
  bool first = true;
  for (LDAPMessage* e = ldap_first_entry(ld, chain); e; e = ldap_next_entry(ld, e)) {
    if (!first) out += "\n";
    first = false;
    char* dn = ldap_get_dn(ld, e);
    out += ldif_line("dn", dn ? dn : "");
    ldap_memfree(dn);
    BerElement* it = nullptr;
    for (char* a = ldap_first_attribute(ld, e, &it); a; a = ldap_next_attribute(ld, e, it)) {
      if (attrsonly) {
        out += std::string(a) + ":\n";
      } else {
        struct berval** vals = ldap_get_values_len(ld, e, a);
        for (int i = 0; vals && vals[i]; ++i) out += ldif_line(a, std::string(vals[i]->bv_val, vals[i]->bv_len));
        ldap_value_free_len(vals);
      }
      ldap_memfree(a);
    }
    if (it) ber_free(it, 0);
  }
  return out;
}

// The filter="..." texts of the SRCH lines slapd logged after `from` bytes.
inline std::vector<std::string> srch_filters(const std::string& log, size_t from) {
  std::vector<std::string> out;
  size_t at = std::min(from, log.size());
  while ((at = log.find(" SRCH base=\"", at)) != std::string::npos) {
    size_t eol = log.find('\n', at);
    std::string line = log.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    size_t f = line.find(" filter=\"");
    if (f != std::string::npos) {
      size_t end = line.rfind('"');
      if (end > f + 9) out.push_back(line.substr(f + 9, end - f - 9));
    }
    at += 1;
  }
  return out;
}

// Drops the closing status lines ldapsearch prints ("Size limit exceeded (4)").
inline std::string without_status_lines(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t eol = text.find('\n', at);
    std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at + 1);
    at = eol == std::string::npos ? text.size() : eol + 1;
    bool status = !line.empty() && line[0] >= 'A' && line[0] <= 'Z' && line.find(':') == std::string::npos &&
                  line.find(" (") != std::string::npos && line.find(")\n") != std::string::npos;
    if (!status) out += line;
  }
  return out;
}

// Host list entry of a peer: "127.0.0.1:PORT".
inline std::string host_of(const SlapdPeer& p) { return "127.0.0.1:" + std::to_string(p.port()); }

struct SessionCloser {
  void operator()(LDAP* ld) const { ldap_unbind(ld); }
};
using Session = std::unique_ptr<LDAP, SessionCloser>;

struct ChainFreer {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using Chain = std::unique_ptr<LDAPMessage, ChainFreer>;

// BER in hex, for messages a scripted peer sends as raw bytes.
inline std::string hex_len(size_t n) {
  char b[32];
  if (n < 0x80) {
    std::snprintf(b, sizeof b, "%02zx", n);
  } else if (n < 0x100) {
    std::snprintf(b, sizeof b, "81%02zx", n);
  } else {
    std::snprintf(b, sizeof b, "82%04zx", n & 0xffff);
  }
  return b;
}
inline std::string hex_of(const std::string& text) {
  std::string h;
  char b[3];
  for (unsigned char c : text) {
    std::snprintf(b, sizeof b, "%02x", c);
    h += b;
  }
  return h;
}
inline std::string tlv(const std::string& tag, const std::string& hex) { return tag + hex_len(hex.size() / 2) + hex; }

}  // namespace qelzt::test
