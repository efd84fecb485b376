// LDAP URLs: the test, the parser's table of forms (brackets, "<URL:...>",
// %XX, scopes, the malformed ones), and the searches a URL names against a
// real slapd, compared with what ldapsearch prints for the same search.
#include <cstring>

#include <chrono>
#include <thread>

#include "dirclient/protocol/ldap_url.h"
#include "tests/peers/scripted_peer.h"
#include "tests/dirclient/protocol/ldap_test_support.h"

namespace qelzt::test {
namespace {

// Checks LDAP URLs from text to search. Tables drive the parser, the URL test and the unescaping
// helpers without a server. The search tests then pass URLs to a session, render the entries found
// and compare them with what ldapsearch prints for the same base, scope and filter; they only
// read, so one slapd serves the whole suite. The last test uses a scripted peer that sends no
// answer, and inspects the bytes it received.
struct ParseCase {
  const char* url;
  int rc;
  const char* host;  // expected fields when rc is 0 (null: field is null)
  unsigned port;
  const char* dn;
  std::vector<std::string> attrs;
  unsigned scope;
  unsigned scope_given;
  const char* filter;
};

const char* kAll = "(objectClass=*)";

TEST(LdapUrl, ParseTable) {
  const ParseCase cases[] = {
      {"LDAP://Host:1389/o=x", 0, "Host", 1389, "o=x", {}, 0, 0, kAll},
      {"<URL:ldap://h/o=x>", 0, "h", 0, "o=x", {}, 0, 0, kAll},
      {"<ldap://h/o=x>", 0, "h", 0, "o=x", {}, 0, 0, kAll},
      {"url:LDAP://h/o=x>", 0, "h", 0, "o=x>", {}, 0, 0, kAll},  // ">" is dropped only after a "<"
      {"ldap://[::1]:636/o=x", 0, "[::1]", 636, "o=x", {}, 0, 0, kAll},
      {"ldap://[::1]/o=x", 0, "[::1]", 0, "o=x", {}, 0, 0, kAll},
      {"ldap:///o=x?cn,sn?sub?(cn=a%20b)", 0, nullptr, 0, "o=x", {"cn", "sn"}, 2, 1, "(cn=a b)"},
      {"ldap://h/o=%41%", 0, "h", 0, "o=A", {}, 0, 0, kAll},
      {"ldap://h/o=%4a%2", 0, "h", 0, "o=J", {}, 0, 0, kAll},
      {"ldap://h/", 0, "h", 0, nullptr, {}, 0, 0, kAll},
      {"ldap://h/o=x??ONE", 0, "h", 0, "o=x", {}, 1, 1, kAll},
      {"ldap://h/o=x??Base", 0, "h", 0, "o=x", {}, 0, 1, kAll},
      {"ldap://h/o=x??", 0, "h", 0, "o=x", {}, 0, 0, kAll},
      {"ldap://h/o=x?\?\?(a=b?c)", 0, "h", 0, "o=x", {}, 0, 0, "(a=b?c)"},
      {"ldap://h/o=x?certificateRevocationList;binary", 0, "h", 0, "o=x", {"certificateRevocationList;binary"}, 0,
       0, kAll},
      {"ldap://h%2dx:389/cn=a%2cb", 0, "h-x", 389, "cn=a,b", {}, 0, 0, kAll},
      {"ldap://h:/o=x", 0, "h", 0, "o=x", {}, 0, 0, kAll},
      {"ldap://h", LDAP_URL_ERR_NODN},
      {"ldap://h/o=x??bogus", LDAP_URL_ERR_BADSCOPE},
      {"ldaps://h/", LDAP_URL_ERR_NOTLDAP},
      {"http://h/", LDAP_URL_ERR_NOTLDAP},
      {"ldap:/", LDAP_URL_ERR_NOTLDAP},
      {"ldap://::1]/o=x", LDAP_URL_ERR_BADHOST},
      {"ldap://[::1]x/o=x", LDAP_URL_ERR_BADHOST},
      {"ldap://h:99999/o=x", LDAP_URL_ERR_BADHOST},
      {"ldap://h:-1/o=x", LDAP_URL_ERR_BADHOST},
      {"ldap://h:12ab/o=x", LDAP_URL_ERR_BADHOST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A non-null marker, so the check for null below proves that a failed parse overwrites the
    // pointer.
    LDAPURLDesc* d = reinterpret_cast<LDAPURLDesc*>(0x1);
    ASSERT_EQ(ldap_url_parse(c.url, &d), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(d, nullptr);
      continue;
    }
    ASSERT_NE(d, nullptr);
    if (c.host) {
      EXPECT_STREQ(d->lud_host, c.host);
    } else {
      EXPECT_EQ(d->lud_host, nullptr);
    }
    EXPECT_EQ(d->lud_port, c.port);
    if (c.dn) {
      EXPECT_STREQ(d->lud_dn, c.dn);
    } else {
      EXPECT_EQ(d->lud_dn, nullptr);
    }
    std::vector<std::string> attrs;
    for (char** a = d->lud_attrs; a && *a; ++a) attrs.emplace_back(*a);
    EXPECT_EQ(attrs, c.attrs);
    // The loop above gives an empty list for a null array and for an array with no names; only
    // null is accepted.
    if (c.attrs.empty()) {
      EXPECT_EQ(d->lud_attrs, nullptr);
    }
    EXPECT_EQ(d->lud_scope, c.scope);
    EXPECT_EQ(d->lud_scope_given, c.scope_given);
    EXPECT_STREQ(d->lud_filter, c.filter);
    ldap_free_urldesc(d);
  }
  LDAPURLDesc* d = nullptr;
  EXPECT_EQ(ldap_url_parse(nullptr, &d), LDAP_URL_ERR_NOTLDAP);
  ldap_free_urldesc(nullptr);
}

TEST(LdapUrl, TestAndHexValues) {
  const struct {
    const char* text;
    int is_url;
  } urls[] = {
      {"ldap://x", 1},   {"LDAP://", 1},      {"<URL:ldap://h/", 1}, {"url:LdAp://h", 1}, {"<ldap://h/>", 1},
      {"ldaps://x", 0},  {"ldap:/x", 0},      {"", 0},               {"<URL:", 0},        {" ldap://h/", 0},
      {"URL:http://h", 0},
  };
  for (const auto& u : urls) {
    SCOPED_TRACE(u.text);
    EXPECT_EQ(ldap_is_ldap_url(u.text) != 0, u.is_url != 0);
    // The second entry point has to agree with the first. Only zero or nonzero is compared, not
    // the exact value.
    EXPECT_EQ(qel_ldap_is_ldap_url(nullptr, u.text) != 0, u.is_url != 0);
  }
  EXPECT_EQ(ldap_is_ldap_url(nullptr), 0);

  // The last two rows pin what happens outside the hex digits: 'g' gives 0x67 - 0x57 = 16, and 'G'
  // gives 0x47 - 0x57 = -16, so neither is reported as an error.
  const struct {
    int c;
    int value;
  } hex[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15}, {'g', 16}, {'G', 'G' - 0x57}};
  for (const auto& h : hex) EXPECT_EQ(gslcurh_HexValue(h.c), h.value) << static_cast<char>(h.c);

  // In "%%41" the second "%" and the "4" are taken as the two digits: (0x25 - 0x57) * 16 + 4 =
  // -796, whose low byte is 0xE4, and the "1" is left over. The expected text is split into two
  // literals because "\xE41" would be read as one escape.
  const struct {
    const char* in;
    const char* out;
  } unescapes[] = {{"a%20b", "a b"}, {"%41%42", "AB"}, {"x%", "x"}, {"x%4", "x"}, {"%%41", "\xE4" "1"},
                   {"plain", "plain"}};
  for (const auto& u : unescapes) {
    // Unescaping works in place, so it needs a writable copy. The string's own size isn't updated,
    // which is why the result is compared through c_str().
    std::string buf = u.in;
    gslcurx_UnescapeUrl(buf.data());
    EXPECT_STREQ(buf.c_str(), u.out) << u.in;
  }
}

class UrlSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new SlapdPeer(directory_options()); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  // Expects the tool to succeed and returns its output without the closing status lines, ready to
  // compare with render_ldif.
  static std::string ldapsearch(const std::string& args) {
    std::string out;
    EXPECT_EQ(peer_->tool("ldapsearch", "-x -LLL -o ldif-wrap=no " + args, &out), 0) << out;
    return without_status_lines(out);
  }
  static SlapdPeer* peer_;
};
SlapdPeer* UrlSearchTest::peer_ = nullptr;

TEST_F(UrlSearchTest, SearchesMatchLdapsearch) {
  std::string port = std::to_string(peer_->port());
  // Two sessions name port 1, so their results have to come from the server in the URL. In the
  // last row "%5c" decodes to a backslash, giving the filter (cn=a\2ab), where \2a stands for a
  // literal asterisk: the value sought is "a*b", not a wildcard.
  const struct {
    const char* what;
    std::string session_host;  // the session's host list
    std::string url;
    std::string ldapsearch_args;
  } cases[] = {
      {"no host or port: the session's default connection", host_of(*peer_), "ldap:///o=a??sub?(uid=bob)",
       "-b o=a -s sub '(uid=bob)'"},
      {"the URL's server, not the session's", "127.0.0.1:1", "ldap://127.0.0.1:" + port + "/ou=people,o=a?uid,cn?one?(uid=*)",
       "-b ou=people,o=a -s one '(uid=*)' uid cn"},
      {"a port alone takes the session's host", "127.0.0.1", "ldap://:" + port + "/o=a", "-b o=a -s base"},
      {"an IPv6 server in brackets", "127.0.0.1:1", "ldap://[::1]:" + port + "/o=a??sub?(cn=a%5c2ab)",
       "-b o=a -s sub '(cn=a\\2ab)'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session ld(ldap_init(c.session_host.c_str(), 0));
    ASSERT_NE(ld, nullptr);
    LDAPMessage* res = nullptr;
    ASSERT_EQ(ldap_url_search_s(ld.get(), c.url.c_str(), 0, &res), 0);
    Chain chain(res);
    std::string ours = render_ldif(ld.get(), res);
    EXPECT_FALSE(ours.empty());
    // ldapsearch ends each entry with a blank line, while render_ldif puts one only between
    // entries, so the last one is added here.
    EXPECT_EQ(ours + (ours.empty() ? "" : "\n"), ldapsearch(c.ldapsearch_args));
  }
}

TEST_F(UrlSearchTest, AsyncTimedAndFailures) {
  Session ld(ldap_init(host_of(*peer_).c_str(), 0));
  ASSERT_NE(ld, nullptr);
  // The final 1 asks for attribute names without values, which matches -A on the tool's side and
  // attrsonly in render_ldif.
  int id = ldap_url_search(ld.get(), "ldap:///ou=people,o=a??one", 1);
  ASSERT_GT(id, 0);
  LDAPMessage* res = nullptr;
  ASSERT_EQ(ldap_result(ld.get(), id, LDAP_MSG_ALL, nullptr, &res), LDAP_RES_SEARCH_RESULT);
  Chain chain(res);
  EXPECT_GT(ldap_count_entries(ld.get(), res), 1);
  std::string ours = render_ldif(ld.get(), res, true);
  EXPECT_EQ(ours + "\n", ldapsearch("-A -b ou=people,o=a -s one"));

  struct timeval tv = {10, 0};
  res = nullptr;
  EXPECT_EQ(ldap_url_search_st(ld.get(), "ldap:///o=a??sub?(uid=erin)", 0, &tv, &res), 0);
  EXPECT_EQ(ldap_count_entries(ld.get(), res), 1);
  // Freed by hand because chain still owns the first result and res is used again below.
  ldap_msgfree(res);

  // A failed search hands back no chain.
  res = reinterpret_cast<LDAPMessage*>(0x1);
  EXPECT_EQ(ldap_url_search_s(ld.get(), "ldap:///o=zzz??sub", 0, &res), LDAP_NO_SUCH_OBJECT);
  EXPECT_EQ(res, nullptr);

  // An unparsable URL sends nothing and leaves the parameter error.
  EXPECT_EQ(ldap_url_search(ld.get(), "ldap://h/o=x??bogus", 0), -1);
  int err = 0;
  // The call itself returned only -1, so the reason is read from the session.
  ldap_get_option(ld.get(), LDAP_OPT_ERROR_NUMBER, &err);
  EXPECT_EQ(err, LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_url_search_s(ld.get(), "http://h/", 0, &res), LDAP_PARAM_ERROR);
  EXPECT_EQ(res, nullptr);
}


// A server that never answers: the timed search gives up after its time-out
// and abandons the request on the URL's connection.
TEST(LdapUrlTimed, TimeOutAbandonsTheSearch) {
  // The script receives twice on a single connection and has no step that sends, so only the
  // time-out can end the search.
  ScriptedLdapPeer peer(R"({"connections": [[{"recv": 1}, {"recv": 1}, {"hold": 5}]], "lifetime": 10})");
  Session ld(ldap_init("127.0.0.1:1", 0));
  ASSERT_NE(ld, nullptr);
  std::string url = "ldap://" + peer.hostport() + "/o=x??sub?(cn=x)";
  struct timeval tv = {0, 300000};
  LDAPMessage* res = reinterpret_cast<LDAPMessage*>(0x1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ldap_url_search_st(ld.get(), url.c_str(), 0, &tv, &res), LDAP_TIMEOUT);
  // The time-out is 0.3 seconds; the limit of 3 leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_EQ(res, nullptr);
  int err = 0;
  ldap_get_option(ld.get(), LDAP_OPT_ERROR_NUMBER, &err);
  EXPECT_EQ(err, LDAP_TIMEOUT);
  // Two messages on the one connection: the search (0x63) and the abandon (0x50).
  std::string got;
  // The peer may log the abandon after the call has returned, so its log is polled until two
  // messages show, for about 2 seconds at most (100 rounds of 20 ms).
  for (int i = 0; i < 100; ++i) {
    got = peer.received();
    size_t n = 0;
    for (size_t at = got.find("RECV "); at != std::string::npos; at = got.find("RECV ", at + 1)) ++n;
    if (n >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  size_t first = got.find("RECV 0 ");
  size_t second = got.find("RECV 0 ", first + 1);
  ASSERT_NE(first, std::string::npos) << got;
  ASSERT_NE(second, std::string::npos) << got;
  // Search request with id 1, then the abandon (id 2) of message 1.
  EXPECT_EQ(got.substr(first + 7, 2), "30");
  // After the 7 characters of "RECV 0 " come 30 and a length byte, then 020101 for message id 1
  // and 63 for the search: 19 characters, within the 20 examined.
  EXPECT_NE(got.substr(first, 20).find("02010163"), std::string::npos) << got;
  // Reads as a sequence of 6 bytes: 020102 is message id 2, and 500101 is an abandon whose
  // one-byte content is the id to drop, 1.
  EXPECT_EQ(got.substr(second, got.find('\n', second) - second), "RECV 0 3006020102500101") << got;
}

}  // namespace
}  // namespace qelzt::test
