// A search round trip against a real slapd on loopback: one session, bound
// once, repeating a one-level search that returns 100 entries, and a base
// search that returns one. Reports entries per second.
#include <benchmark/benchmark.h>

#include <string>

#include "ldap.h"
#include "tests/peers/slapd_peer.h"

namespace {

using qelzt::test::SlapdPeer;

std::string directory(int entries) {
  std::string ldif = "dn: o=bench\nobjectClass: organization\no: bench\n\n";
  for (int i = 0; i < entries; ++i) {
    std::string n = std::to_string(i);
    ldif += "dn: uid=user" + n + ",o=bench\nobjectClass: inetOrgPerson\nuid: user" + n + "\ncn: User " + n +
            "\nsn: Number " + n + "\nmail: user" + n + "@example.org\n\n";
  }
  return ldif;
}

struct Server {
  SlapdPeer slapd{{.databases = {{.suffix = "o=bench", .ldif = directory(100)}}, .ipv6 = false, .log_level = 0}};
};

Server& server() {
  static Server s;
  return s;
}

void search(benchmark::State& state, int scope, const char* base, long expected) {
  LDAP* ld = ldap_init("127.0.0.1", server().slapd.port());
  if (!ld || ldap_simple_bind_s(ld, nullptr, nullptr) != LDAP_SUCCESS) {
    state.SkipWithError("cannot bind");
    return;
  }
  long entries = 0;
  for (auto _ : state) {
    LDAPMessage* res = nullptr;
    int rc = ldap_search_ext_s(ld, base, scope, "(objectClass=*)", nullptr, 0, nullptr, nullptr, nullptr, 0, &res);
    int n = res ? ldap_count_entries(ld, res) : 0;
    ldap_msgfree(res);
    if (rc != LDAP_SUCCESS || n != expected) {
      state.SkipWithError("search failed");
      break;
    }
    entries += n;
  }
  state.SetItemsProcessed(entries);
  ldap_unbind(ld);
}

void BM_SearchOneLevel100(benchmark::State& state) { search(state, LDAP_SCOPE_ONELEVEL, "o=bench", 100); }
void BM_SearchBaseOne(benchmark::State& state) { search(state, LDAP_SCOPE_BASE, "uid=user7,o=bench", 1); }

BENCHMARK(BM_SearchOneLevel100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchBaseOne)->Unit(benchmark::kMicrosecond);

}  // namespace
