// Extended operations against a real slapd, compared with what ldapwhoami and
// ldappasswd get from a twin server, and against a scripted peer for answers
// slapd does not give.
#include <cstring>
#include <string>

#include "dirclient/protocol/ldap_records.h"
#include "tests/dirclient/protocol/ldap_test_support.h"
#include "tests/peers/scripted_peer.h"

namespace qelzt::test {
namespace {

std::string text(const struct berval* bv) { return bv ? std::string(bv->bv_val, bv->bv_len) : "<none>"; }

Session v3(const std::string& host) {
  Session ld(ldap_init(host.c_str(), 0));
  int v = LDAP_VERSION3;
  ldap_set_option(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &v);
  return ld;
}

// A password-modify request value: user, old and new password, each optional.
struct berval* passwd_value(const char* user, const char* oldpw, const char* newpw) {
  BerElement* ber = ber_alloc_t(LBER_USE_DER);
  ber_printf(ber, "{");
  if (user) ber_printf(ber, "ts", 0x80U, user);
  if (oldpw) ber_printf(ber, "ts", 0x81U, oldpw);
  if (newpw) ber_printf(ber, "ts", 0x82U, newpw);
  ber_printf(ber, "}");
  struct berval* bv = nullptr;
  ber_flatten(ber, &bv);
  ber_free(ber, 1);
  return bv;
}

class ExtendedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = std::make_unique<SlapdPeer>(directory_options());
    twin_ = std::make_unique<SlapdPeer>(directory_options());
  }
  std::unique_ptr<SlapdPeer> peer_, twin_;
};

TEST_F(ExtendedTest, WhoAmIAnswersAsLdapwhoami) {
  struct {
    const char *dn, *pw;
  } who[] = {{"uid=alice,ou=people,o=a", "pw-alice"}, {"cn=admin,o=a", "secret"}, {nullptr, nullptr}};
  for (auto& w : who) {
    Session ld = v3(host_of(*peer_));
    ASSERT_EQ(0, ldap_simple_bind_s(ld.get(), w.dn, w.pw));
    char* oid = nullptr;
    struct berval* data = nullptr;
    ASSERT_EQ(0, ldap_extended_operation_s(ld.get(), LDAP_EXOP_WHO_AM_I, nullptr, nullptr, nullptr, &oid, &data));
    std::string ours = data && data->bv_len ? text(data) : "anonymous";
    std::string theirs;
    ASSERT_EQ(0, twin_->tool("ldapwhoami", w.dn ? std::string("-x -D ") + w.dn + " -w " + w.pw : "-x", &theirs));
    EXPECT_EQ(theirs, ours + "\n");
    ldap_memfree(oid);
    ber_bvfree(data);
  }
}

TEST_F(ExtendedTest, PasswordModifyAsLdappasswd) {
  struct Case {
    const char* who;
    const char* pw;
    const char *user, *oldpw, *newpw;
  } cases[] = {
      {"uid=alice,ou=people,o=a", "pw-alice", nullptr, "pw-alice", "new-alice"},
      {"uid=bob,ou=people,o=a", "pw-bob", nullptr, "wrong-old", "new-bob"},
      {"cn=admin,o=a", "secret", "uid=carol,ou=people,o=a", nullptr, "new-carol"},
      {"cn=admin,o=a", "secret", "uid=dave,ou=people,o=a", nullptr, nullptr},  // server makes one
  };
  for (const auto& c : cases) {
    Session ld = v3(host_of(*peer_));
    ASSERT_EQ(0, ldap_simple_bind_s(ld.get(), c.who, c.pw));
    struct berval* value = passwd_value(c.user, c.oldpw, c.newpw);
    char* oid = nullptr;
    struct berval* data = nullptr;
    int ours = ldap_extended_operation_s(ld.get(), LDAP_EXOP_MODIFY_PASSWD, value, nullptr, nullptr, &oid, &data);
    ber_bvfree(value);
    std::string args = std::string("-x -D ") + c.who + " -w " + c.pw;
    if (c.oldpw) args += std::string(" -a ") + c.oldpw;
    if (c.newpw) args += std::string(" -s ") + c.newpw;
    if (c.user) args += std::string(" ") + c.user;
    std::string out;
    int status = twin_->tool("ldappasswd", args, &out);
    // ldappasswd exits 1 on a refusal and prints the code as "Result: ... (N)".
    int theirs = 0;
    if (status != 0) {
      size_t at = out.find("Result: ");
      ASSERT_NE(std::string::npos, at) << out;
      theirs = std::stoi(out.substr(out.find('(', at) + 1));
    }
    EXPECT_EQ(theirs, ours) << args << "\n" << out;
    std::string user = c.user ? c.user : c.who;
    if (ours == 0 && c.newpw) {
      Session check = v3(host_of(*peer_));
      EXPECT_EQ(0, ldap_simple_bind_s(check.get(), user.c_str(), c.newpw)) << user;
    }
    if (ours == 0 && !c.newpw) {
      // The generated password comes back as [0] inside a sequence; it binds.
      ASSERT_NE(nullptr, data);
      BerElement* ber = ber_init(data);
      char* gen = nullptr;
      ASSERT_NE(LBER_ERROR, ber_scanf(ber, "{a}", &gen));
      ber_free(ber, 1);
      EXPECT_NE(std::string::npos, out.find("New password: ")) << out;  // its own, random
      EXPECT_GT(std::strlen(gen), 0u);
      Session check = v3(host_of(*peer_));
      EXPECT_EQ(0, ldap_simple_bind_s(check.get(), user.c_str(), gen));
      ldap_memfree(gen);
    }
    ldap_memfree(oid);
    ber_bvfree(data);
  }
}

TEST_F(ExtendedTest, AsynchronousFormAndRefusals) {
  Session ld = v3(host_of(*peer_));
  ASSERT_EQ(0, ldap_simple_bind_s(ld.get(), "uid=alice,ou=people,o=a", "pw-alice"));
  int id = -1;
  ASSERT_EQ(0, ldap_extended_operation(ld.get(), LDAP_EXOP_WHO_AM_I, nullptr, nullptr, nullptr, &id));
  LDAPMessage* res = nullptr;
  ASSERT_EQ(LDAP_RES_EXTENDED, ldap_result(ld.get(), id, LDAP_MSG_ALL, nullptr, &res));
  struct berval* data = nullptr;
  ASSERT_EQ(0, ldap_parse_extended_result(ld.get(), res, nullptr, &data, 1));
  EXPECT_EQ("dn:uid=alice,ou=people,o=a", text(data));
  ber_bvfree(data);
  // An unknown operation is the server's protocol error, not ours.
  EXPECT_EQ(LDAP_PROTOCOL_ERROR,
            ldap_extended_operation_s(ld.get(), "1.2.3.4.5.6", nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(LDAP_PARAM_ERROR, ldap_extended_operation(ld.get(), "", nullptr, nullptr, nullptr, &id));
  EXPECT_EQ(LDAP_PARAM_ERROR, ldap_extended_operation(ld.get(), LDAP_EXOP_WHO_AM_I, nullptr, nullptr, nullptr, nullptr));
  Session v2(ldap_init(host_of(*peer_).c_str(), 0));
  int two = LDAP_VERSION2;
  ldap_set_option(v2.get(), LDAP_OPT_PROTOCOL_VERSION, &two);
  EXPECT_EQ(LDAP_NOT_SUPPORTED, ldap_extended_operation(v2.get(), LDAP_EXOP_WHO_AM_I, nullptr, nullptr, nullptr, &id));
  EXPECT_EQ(LDAP_NOT_SUPPORTED, ldap_parse_extended_result(v2.get(), res, nullptr, nullptr, 0));
}

TEST(ExtendedHostile, ResponseFieldsAfterAReferralAndValueEncodings) {
  // Result 10 with a referral, then the response name and value.
  std::string op = tlv("78", "0a010a" "0400" "0400" + tlv("a3", tlv("04", hex_of("ldap://127.0.0.1:1/o=x"))) +
                                 tlv("8a", hex_of("1.2.3")) + tlv("8b", hex_of("payload")));
  std::string onlyname = tlv("78", "0a0100" "0400" "0400" + tlv("8a", hex_of("9.9")));
  ScriptedLdapPeer peer(R"({"connections": [[{"recv": 1}, {"reply": ")" + op + R"("}, {"recv": 1}, {"reply": ")" +
                        onlyname + R"("}, {"recv": 1}, {"reply": ")" + onlyname + R"("}, {"hold": 5}]]})");
  Session ld = v3(peer.hostport());
  ldap_set_option(ld.get(), LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  char* oid = nullptr;
  struct berval* data = nullptr;
  EXPECT_EQ(LDAP_REFERRAL, ldap_extended_operation_s(ld.get(), "1.2.3", nullptr, nullptr, nullptr, &oid, &data));
  ASSERT_NE(nullptr, oid);
  EXPECT_STREQ("1.2.3", oid);
  EXPECT_EQ("payload", text(data));
  ldap_memfree(oid);
  ber_bvfree(data);
  struct berval empty = {0, const_cast<char*>("")};
  EXPECT_EQ(0, ldap_extended_operation_s(ld.get(), "9.9", &empty, nullptr, nullptr, &oid, &data));
  EXPECT_STREQ("9.9", oid);
  EXPECT_EQ(nullptr, data);
  ldap_memfree(oid);
  EXPECT_EQ(0, ldap_extended_operation_s(ld.get(), "9.9", nullptr, nullptr, nullptr, nullptr, nullptr));
  peer.stop();
  // Requests on the wire: with a value an 0x81 element (here empty), without
  // none.
  std::string got = peer.received();
  EXPECT_NE(std::string::npos, got.find(tlv("77", tlv("80", hex_of("9.9")) + "8100")));
  EXPECT_NE(std::string::npos, got.find(tlv("77", tlv("80", hex_of("9.9"))) + "\n")) << got;
}

}  // namespace
}  // namespace qelzt::test
