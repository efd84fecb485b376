// The extended family with a client context handle that carries its own
// memory callbacks: searches, binds and updates give what the tools give, and
// every block the library takes for them comes from, and goes back to, the
// caller's callbacks.
#include <map>
#include <mutex>

#include "dirclient/runtime/gslu_context.h"
#include "tests/dirclient/protocol/ldap_test_support.h"

namespace qelzt::test {
namespace {

struct Heap {
  std::mutex mu;
  std::map<void*, uint32_t> live;
  size_t allocations = 0;
  size_t foreign_frees = 0;
  size_t trace_lines = 0;
};

void* cb_alloc(GSLUCTX*, void* cookie, uint32_t size) {
  auto* h = static_cast<Heap*>(cookie);
  void* p = malloc(size);
  std::lock_guard<std::mutex> g(h->mu);
  h->live[p] = size;
  ++h->allocations;
  return p;
}
void* cb_calloc(GSLUCTX*, void* cookie, uint32_t n, uint32_t size) {
  auto* h = static_cast<Heap*>(cookie);
  void* p = calloc(n, size);
  std::lock_guard<std::mutex> g(h->mu);
  h->live[p] = n * size;
  ++h->allocations;
  return p;
}
void* cb_realloc(GSLUCTX*, void* cookie, uint32_t size, void* old, uint32_t) {
  auto* h = static_cast<Heap*>(cookie);
  std::lock_guard<std::mutex> g(h->mu);
  if (old && !h->live.erase(old)) ++h->foreign_frees;
  void* p = realloc(old, size);
  h->live[p] = size;
  ++h->allocations;
  return p;
}
int cb_free(GSLUCTX*, void* cookie, void* p) {
  auto* h = static_cast<Heap*>(cookie);
  {
    std::lock_guard<std::mutex> g(h->mu);
    if (!h->live.erase(p)) {
      ++h->foreign_frees;
      return 0;  // not ours: never hand it to free()
    }
  }
  free(p);
  return 0;
}
int cb_trace(GSLUCTX*, void* cookie, uint32_t, const char*) {
  auto* h = static_cast<Heap*>(cookie);
  std::lock_guard<std::mutex> g(h->mu);
  ++h->trace_lines;
  return 0;
}

std::string render(ClientCtx* hc, LDAP* ld, LDAPMessage* chain) {
  std::string out;
  for (LDAPMessage* e = qel_ldap_first_entry(hc, ld, chain); e; e = qel_ldap_next_entry(hc, ld, e)) {
    if (!out.empty()) out += "\n";
    char* dn = qel_ldap_get_dn(hc, ld, e);
    out += ldif_line("dn", dn ? dn : "");
    qel_ldap_memfree(hc, dn);
    BerElement* it = nullptr;
    for (char* a = qel_ldap_first_attribute(hc, ld, e, &it); a; a = qel_ldap_next_attribute(hc, ld, e, it)) {
      struct berval** vals = qel_ldap_get_values_len(hc, ld, e, a);
      for (int i = 0; vals && vals[i]; ++i) out += ldif_line(a, std::string(vals[i]->bv_val, vals[i]->bv_len));
      qel_ldap_value_free_len(hc, vals);
      qel_ldap_memfree(hc, a);
    }
    if (it) qel_ldap_ber_free(hc, it, 0);
  }
  return out;
}

TEST(ClientHandle, ExtendedFamilyUsesTheCallersMemoryOnly) {
  SlapdPeer peer(directory_options());
  Heap heap;
  GsluCallbackTable table{};
  table.alloc = cb_alloc;
  table.calloc = cb_calloc;
  table.realloc = cb_realloc;
  table.free = cb_free;
  table.trace = cb_trace;
  GsluCallbacks callbacks{&table, &heap};
  ClientCtx* hc = nullptr;
  ASSERT_EQ(qel_ldap_create_context(&hc), 0);
  ASSERT_EQ(qel_ldap_setup_context(hc, 1, &callbacks, nullptr), 0);

  LDAP* ld = qel_ldap_init(hc, host_of(peer).c_str(), 0);
  ASSERT_NE(ld, nullptr);
  ASSERT_EQ(qel_ldap_simple_bind_s(hc, ld, "cn=admin,o=a", "secret"), 0);
  struct {
    const char* base;
    int scope;
    const char* filter;
    const char* attrs;  // one attribute or none
  } searches[] = {
      {"o=a", 2, "(&(sn=Smith)(objectClass=inetOrgPerson))", "cn"},
      {"o=a", 2, "(|(uid=bob)(uid=dave))", nullptr},
      {"o=a", 2, "(uid=a\\2ab\\28c\\29d\\5ce)", "uid"},
      {"o=a", 2, "(cn=photo)", nullptr},
      {"ou=people,o=a", 1, "(!(uidNumber>=1003))", "uid"},
  };
  for (const auto& s : searches) {
    SCOPED_TRACE(s.filter);
    std::string expected;
    peer.tool("ldapsearch", std::string("-x -LLL -o ldif-wrap=no -D cn=admin,o=a -w secret -b ") + s.base + " -s " +
                                (s.scope == 1 ? "one" : "sub") + " '" + s.filter + "' " + (s.attrs ? s.attrs : "") +
                                " 2>/dev/null",
              &expected);
    char* attrs[] = {const_cast<char*>(s.attrs), nullptr};
    LDAPMessage* res = nullptr;
    EXPECT_EQ(qel_ldap_search_s(hc, ld, s.base, s.scope, s.filter, s.attrs ? attrs : nullptr, 0, &res), 0);
    std::string got = render(hc, ld, res);
    if (!got.empty()) got += "\n";
    EXPECT_EQ(got, without_status_lines(expected));
    EXPECT_EQ(qel_ldap_count_entries(hc, ld, res), qel_ldap_count_messages(hc, ld, res) - 1);
    qel_ldap_msgfree(hc, res);
  }
  char* oc[] = {const_cast<char*>("person"), nullptr};
  char* cn[] = {const_cast<char*>("handle"), nullptr};
  char* sn[] = {const_cast<char*>("Handle"), nullptr};
  LDAPMod m1{LDAP_MOD_ADD, const_cast<char*>("objectClass"), {oc}};
  LDAPMod m2{LDAP_MOD_ADD, const_cast<char*>("cn"), {cn}};
  LDAPMod m3{LDAP_MOD_ADD, const_cast<char*>("sn"), {sn}};
  LDAPMod* mods[] = {&m1, &m2, &m3, nullptr};
  EXPECT_EQ(qel_ldap_add_s(hc, ld, "cn=handle,o=a", mods), 0);
  EXPECT_EQ(qel_ldap_compare_s(hc, ld, "cn=handle,o=a", "sn", "Handle"), LDAP_COMPARE_TRUE);
  LDAPMod* repl[] = {&m3, nullptr};
  m3.mod_op = LDAP_MOD_REPLACE;
  EXPECT_EQ(qel_ldap_modify_s(hc, ld, "cn=handle,o=a", repl), 0);
  EXPECT_EQ(qel_ldap_rename_s(hc, ld, "cn=handle,o=a", "cn=handled", nullptr, 1, nullptr, nullptr), 0);
  EXPECT_EQ(qel_ldap_delete_s(hc, ld, "cn=handled,o=a"), 0);
  EXPECT_EQ(qel_ldap_delete_s(hc, ld, "cn=handled,o=a"), LDAP_NO_SUCH_OBJECT);
  EXPECT_STREQ(qel_ldap_err2string(hc, 32), ldap_err2string(32));
  EXPECT_EQ(qel_ldap_unbind(hc, ld), 0);

  EXPECT_GT(heap.allocations, 50U);
  EXPECT_EQ(heap.foreign_frees, 0U);
  // Everything the session took is back; what is left belongs to the handle.
  size_t left_with_session_gone = heap.live.size();
  ASSERT_EQ(qel_ldap_free_context(&hc), 0);
  EXPECT_EQ(hc, nullptr);
  EXPECT_LE(heap.live.size(), left_with_session_gone);
  EXPECT_EQ(heap.live.size(), 0U);
}

TEST(ClientHandle, AHandleWithoutContextIsRefusedWithoutTrace) {
  ClientCtx broken{nullptr, nullptr};
  GsluCallbackTable table{};
  GsluCallbacks cb{&table, nullptr};
  broken.callbacks = &cb;  // callbacks but no private copy: resolves to nothing
  EXPECT_EQ(qel_ldap_open(&broken, "127.0.0.1", 1), nullptr);
  EXPECT_EQ(qel_ldap_search_s(&broken, nullptr, "o=a", 2, "(cn=*)", nullptr, 0, nullptr), LDAP_PARAM_ERROR);
  EXPECT_EQ(qel_ldap_result(&broken, nullptr, 1, 1, nullptr, nullptr), -1);
  EXPECT_EQ(qel_ldap_escape_splchars(&broken, "a", 1, nullptr, 4, 0, 0), LDAP_PARAM_ERROR);
}

}  // namespace
}  // namespace qelzt::test
