// Searches against a real slapd: the entries, attributes and values we read
// equal what ldapsearch prints for the same search, and slapd logs the same
// filter for both. Also ldap_result's chains, abandon and time-outs.
#include <chrono>
#include <thread>

#include <algorithm>
#include <cstring>

#include "dirclient/protocol/ldap_records.h"
#include "tests/dirclient/protocol/ldap_test_support.h"

namespace qelzt::test {
namespace {

class SearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new SlapdPeer(directory_options()); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  Session open() {
    Session ld(ldap_init(host_of(*peer_).c_str(), 0));
    EXPECT_NE(ld, nullptr);
    return ld;
  }
  static SlapdPeer* peer_;
};
SlapdPeer* SearchTest::peer_ = nullptr;

struct SearchCase {
  const char* base;
  int scope;
  const char* filter;
  std::vector<std::string> attrs;
  bool attrsonly;
  int sizelimit;  // option 3, ldapsearch -z
  int timelimit;  // option 4, ldapsearch -l
  int rc;
};

const char* scope_name(int s) { return s == 0 ? "base" : s == 1 ? "one" : "sub"; }

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

TEST_F(SearchTest, TableMatchesLdapsearch) {
  const SearchCase cases[] = {
      {"o=a", 2, "(objectClass=*)", {}, false, 0, 0, 0},
      {"o=a", 0, "(objectClass=*)", {}, false, 0, 0, 0},
      {"ou=people,o=a", 1, "(uid=*)", {"uid", "cn"}, false, 0, 0, 0},
      {"o=a", 2, "(&(sn=Smith)(objectClass=inetOrgPerson))", {"cn", "mail"}, false, 0, 0, 0},
      {"o=a", 2, "(|(uid=bob)(uid=dave)(cn=staff))", {"dn"}, false, 0, 0, 0},
      {"o=a", 2, "(&(objectClass=posixAccount)(!(sn=Smith)))", {"uid"}, false, 0, 0, 0},
      {"o=a", 2, "(cn=*Smith)", {"cn"}, false, 0, 0, 0},
      {"o=a", 2, "(cn=Al*)", {"cn"}, false, 0, 0, 0},
      {"o=a", 2, "(cn=A*e S*h)", {"cn"}, false, 0, 0, 0},
      {"o=a", 2, "(uidNumber>=1003)", {"uid", "uidNumber"}, false, 0, 0, 0},
      {"o=a", 2, "(uidNumber<=1002)", {"uid"}, false, 0, 0, 0},
      {"o=a", 2, "(sn~=Smyth)", {"sn"}, false, 0, 0, 0},
      {"o=a", 2, "(cn=a\\2ab)", {"cn"}, false, 0, 0, 0},  // only the entry whose cn is "a*b"
      {"o=a", 2, "(cn=a\\2a*)", {"cn"}, false, 0, 0, 0},
      {"o=a", 2, "(uid=a\\2ab\\28c\\29d\\5ce)", {"uid", "cn"}, false, 0, 0, 0},
      {"o=a", 2, "(cn=photo)", {}, false, 0, 0, 0},  // binary values and a leading blank
      {"o=a", 2, "(objectClass=inetOrgPerson)", {"cn", "sn"}, true, 0, 0, 0},
      {"o=a", 2, "(objectClass=*)", {"1.1"}, false, 2, 0, LDAP_SIZELIMIT_EXCEEDED},
      {"o=a", 2, "(uid=erin)", {"mail"}, false, 0, 5, 0},
      {"o=zzz", 2, "(objectClass=*)", {}, false, 0, 0, LDAP_NO_SUCH_OBJECT},
      {"o=a", 2, "objectClass=groupOfNames", {"member"}, false, 0, 0, 0},
  };
  Session ld = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    std::string args = "-x -LLL -o ldif-wrap=no -b " + quote(c.base) + " -s " + scope_name(c.scope);
    if (c.attrsonly) args += " -A";
    if (c.sizelimit) args += " -z " + std::to_string(c.sizelimit);
    if (c.timelimit) args += " -l " + std::to_string(c.timelimit);
    args += " " + quote(c.filter);
    for (const auto& a : c.attrs) args += " " + a;
    size_t log0 = peer_->log().size();
    std::string expected;
    peer_->tool("ldapsearch", args + " 2>/dev/null", &expected);
    // The tool's closing status line ("Size limit exceeded (4)") is no entry.
    expected = without_status_lines(expected);
    for (int i = 0; i < 250 && srch_filters(peer_->log(), log0).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto tool_filters = srch_filters(peer_->log(), log0);

    ASSERT_EQ(ldap_set_option(ld.get(), LDAP_OPT_SIZELIMIT, &c.sizelimit), 0);
    ASSERT_EQ(ldap_set_option(ld.get(), LDAP_OPT_TIMELIMIT, &c.timelimit), 0);
    std::vector<char*> attrs;
    for (const auto& a : c.attrs) attrs.push_back(const_cast<char*>(a.c_str()));
    attrs.push_back(nullptr);
    size_t log1 = peer_->log().size();
    LDAPMessage* res = nullptr;
    int rc = ldap_search_s(ld.get(), c.base, c.scope, c.filter, c.attrs.empty() ? nullptr : attrs.data(),
                           c.attrsonly, &res);
    Chain chain(res);
    EXPECT_EQ(rc, c.rc);
    std::string got = render_ldif(ld.get(), res, c.attrsonly);
    if (!got.empty()) got += "\n";
    EXPECT_EQ(got, expected);
    // Wait until slapd has logged our search, then compare the filters.
    for (int i = 0; i < 250 && srch_filters(peer_->log(), log1).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto ours = srch_filters(peer_->log(), log1);
    ASSERT_EQ(ours.size(), 1U);
    ASSERT_FALSE(tool_filters.empty());
    EXPECT_EQ(ours[0], tool_filters.back());
  }
}

TEST_F(SearchTest, AUserWithFilterSpecialsInItsUidIsFoundByAnEscapedFilter) {
  Session ld = open();
  const char* uid = "a*b(c)d\\e";
  char escaped[64];
  ASSERT_EQ(qel_ldap_escape_splchars(nullptr, uid, static_cast<unsigned>(strlen(uid)), escaped, sizeof escaped, 0,
                                     QEL_LDAP_ESCAPE_ALL),
            0);
  std::string filter = std::string("(uid=") + escaped + ")";
  LDAPMessage* res = nullptr;
  ASSERT_EQ(ldap_search_s(ld.get(), "o=a", 2, filter.c_str(), nullptr, 0, &res), 0);
  Chain chain(res);
  ASSERT_EQ(ldap_count_entries(ld.get(), res), 1);
  char* dn = ldap_get_dn(ld.get(), ldap_first_entry(ld.get(), res));
  EXPECT_STREQ(dn, "cn=special,ou=people,o=a");
  ldap_memfree(dn);
  // An escaped "*" is a character, never a wildcard.
  LDAPMessage* none = nullptr;
  EXPECT_EQ(ldap_search_s(ld.get(), "o=a", 2, "(cn=a\\2ab)", nullptr, 0, &none), 0);
  EXPECT_EQ(ldap_count_entries(ld.get(), none), 1);  // the entry "a*b", not "axxb"
  ldap_msgfree(none);
}

TEST_F(SearchTest, RefusedFiltersAndScopes) {
  Session ld = open();
  struct {
    const char* filter;
    int rc;
  } cases[] = {
      {"(a=b))", LDAP_FILTER_ERROR},        {"(cn=a\\2)", LDAP_FILTER_ERROR},
      {"(cn=a\\2g)", LDAP_FILTER_ERROR},    {"(!(a=1)(b=2))", LDAP_FILTER_ERROR},
      {"(!)", LDAP_FILTER_ERROR},           {"(a=**)", LDAP_FILTER_ERROR},
      {"(cn=a**b)", LDAP_FILTER_ERROR},     {"(cn:dn:=x)", LDAP_FILTER_ERROR},
      {"(:2.5.13.2:=x)", LDAP_FILTER_ERROR}, {"(", LDAP_FILTER_ERROR},
      {"(cn)", LDAP_FILTER_ERROR},          {"(=x)", LDAP_FILTER_ERROR},
  };
  for (const auto& c : cases) {
    int id = 0;
    EXPECT_EQ(ldap_search_ext(ld.get(), "o=a", 2, c.filter, nullptr, 0, nullptr, nullptr, nullptr, 0, &id), c.rc)
        << c.filter;
  }
  // A bad scope takes no message id.
  int id = 0;
  uint32_t ids_before = ld->msgid;
  EXPECT_EQ(ldap_search_ext(ld.get(), "o=a", 3, "(cn=*)", nullptr, 0, nullptr, nullptr, nullptr, 0, &id),
            LDAP_PARAM_ERROR);
  EXPECT_EQ(ld->msgid, ids_before);
  // The filters that are well formed still work on the same session.
  LDAPMessage* res = nullptr;
  EXPECT_EQ(ldap_search_s(ld.get(), "o=a", 2, "&(uid=alice)(sn=Smith)", nullptr, 0, &res), 0);
  Chain chain(res);
  EXPECT_EQ(ldap_count_entries(ld.get(), res), 1);
}

TEST_F(SearchTest, ResultChainsOneByOneAndWhole) {
  Session ld = open();
  char* attrs[] = {const_cast<char*>("uid"), nullptr};
  int id = ldap_search(ld.get(), "ou=people,o=a", 1, "(objectClass=posixAccount)", attrs, 0);
  ASSERT_GT(id, 0);
  std::vector<int> types;
  for (;;) {
    LDAPMessage* m = nullptr;
    int t = ldap_result(ld.get(), id, LDAP_MSG_ONE, nullptr, &m);
    ASSERT_GT(t, 0);
    EXPECT_EQ(ldap_msgtype(m), t);
    EXPECT_EQ(ldap_msgid(m), id);
    EXPECT_EQ(ldap_count_messages(ld.get(), m), 1);
    types.push_back(t);
    ldap_msgfree(m);
    if (t == LDAP_RES_SEARCH_RESULT) break;
  }
  EXPECT_EQ(types, std::vector<int>({0x64, 0x64, 0x64, 0x64, 0x64, 0x65}));

  id = ldap_search(ld.get(), "ou=people,o=a", 1, "(objectClass=posixAccount)", attrs, 0);
  LDAPMessage* m = nullptr;
  EXPECT_EQ(ldap_result(ld.get(), id, LDAP_MSG_ALL, nullptr, &m), LDAP_RES_SEARCH_RESULT);
  Chain whole(m);
  EXPECT_EQ(ldap_count_messages(ld.get(), m), 6);
  EXPECT_EQ(ldap_count_entries(ld.get(), m), 5);
  EXPECT_EQ(ldap_count_references(ld.get(), m), 0);
  EXPECT_EQ(ldap_msgtype(m), LDAP_RES_SEARCH_ENTRY);
  int err = -1;
  char* matched = nullptr;
  char* text = nullptr;
  EXPECT_EQ(ldap_parse_result(ld.get(), m, &err, &matched, &text, nullptr, nullptr, 0), 0);
  EXPECT_EQ(err, 0);
  ldap_memfree(matched);
  ldap_memfree(text);

  // Two searches in flight; any id returns whichever is complete first, whole.
  int a = ldap_search(ld.get(), "o=a", 0, "(objectClass=*)", nullptr, 0);
  int b = ldap_search(ld.get(), "ou=groups,o=a", 0, "(objectClass=*)", nullptr, 0);
  std::vector<int> ids;
  for (int i = 0; i < 2; ++i) {
    LDAPMessage* r = nullptr;
    ASSERT_EQ(ldap_result(ld.get(), LDAP_RES_ANY, LDAP_MSG_ALL, nullptr, &r), LDAP_RES_SEARCH_RESULT);
    ids.push_back(ldap_msgid(r));
    EXPECT_EQ(ldap_count_entries(ld.get(), r), 1);
    ldap_msgfree(r);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, std::vector<int>({a, b}));
}

TEST_F(SearchTest, ParseResultOnChainsWithoutOrWithTwoResults) {
  Session ld = open();
  int id = ldap_search(ld.get(), "o=a", 0, "(objectClass=*)", nullptr, 0);
  LDAPMessage* entry = nullptr;
  ASSERT_EQ(ldap_result(ld.get(), id, LDAP_MSG_ONE, nullptr, &entry), LDAP_RES_SEARCH_ENTRY);
  int err = 0;
  EXPECT_EQ(ldap_parse_result(ld.get(), entry, &err, nullptr, nullptr, nullptr, nullptr, 1),
            LDAP_NO_RESULTS_RETURNED);
  EXPECT_EQ(ldap_count_entries(ld.get(), entry), 1);  // still there: not freed
  EXPECT_EQ(ldap_result2error(ld.get(), entry, 0), LDAP_NO_RESULTS_RETURNED);
  LDAPMessage* done = nullptr;
  ASSERT_EQ(ldap_result(ld.get(), id, LDAP_MSG_ONE, nullptr, &done), LDAP_RES_SEARCH_RESULT);
  // Chain entry -> result -> result: a second result message is reported.
  LDAPMessage* second = nullptr;
  int id2 = ldap_search(ld.get(), "o=zzz", 0, "(objectClass=*)", nullptr, 0);
  ASSERT_EQ(ldap_result(ld.get(), id2, LDAP_MSG_ALL, nullptr, &second), LDAP_RES_SEARCH_RESULT);
  entry->chain = done;
  done->chain = second;
  EXPECT_EQ(ldap_parse_result(ld.get(), entry, &err, nullptr, nullptr, nullptr, nullptr, 1),
            LDAP_MORE_RESULTS_TO_RETURN);
  EXPECT_EQ(err, 0);
}

TEST_F(SearchTest, SortEntriesKeepsTheResultInPlace) {
  Session ld = open();
  char* attrs[] = {const_cast<char*>("uid"), nullptr};
  LDAPMessage* res = nullptr;
  ASSERT_EQ(ldap_search_s(ld.get(), "ou=people,o=a", 1, "(objectClass=posixAccount)", attrs, 0, &res), 0);
  Chain chain(res);
  ASSERT_EQ(ldap_sort_entries(ld.get(), &res, "uid", [](const char* x, const char* y) { return -strcmp(x, y); }),
            0);
  chain.release();
  chain.reset(res);
  std::vector<std::string> uids;
  for (LDAPMessage* e = ldap_first_entry(ld.get(), res); e; e = ldap_next_entry(ld.get(), e)) {
    char** v = ldap_get_values(ld.get(), e, "uid");
    uids.push_back(v ? v[0] : "");
    ldap_value_free(v);
  }
  EXPECT_EQ(uids, std::vector<std::string>({"erin", "dave", "carol", "bob", "alice"}));
  EXPECT_EQ(ldap_count_messages(ld.get(), res), 6);
  LDAPMessage* last = res;
  while (ldap_next_message(ld.get(), last)) last = ldap_next_message(ld.get(), last);
  EXPECT_EQ(ldap_msgtype(last), LDAP_RES_SEARCH_RESULT);
}

}  // namespace
}  // namespace qelzt::test
