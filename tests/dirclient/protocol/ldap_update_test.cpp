// Updates and binds against a real slapd: add, modify, modrdn and rename,
// compare and delete give the result codes ldap-utils get for the same
// operations, and leave the same directory content; simple binds answer as
// ldapwhoami sees them.
#include <cstring>
#include <list>

#include "dirclient/protocol/ldap_records.h"
#include "tests/dirclient/protocol/ldap_test_support.h"

namespace qelzt::test {
namespace {

// Runs directory updates twice, through the client library against one slapd and through the
// matching ldap-utils tool against a second one loaded with the same data, and expects equal
// result codes. The two directories are then dumped and compared, so a change made on one side has
// to be made on the other too, in the same order. Mods turns short lists of changes into the
// LDAPMod arrays the library takes. Binds change no content, so the bind test points both clients
// at one server. Both servers are started anew for each test, so no test sees another's changes.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = std::make_unique<SlapdPeer>(directory_options());
    twin_ = std::make_unique<SlapdPeer>(directory_options());
    ld_.reset(ldap_init(host_of(*peer_).c_str(), 0));
    ASSERT_NE(ld_, nullptr);
    // The access rules give anonymous users no write access, so the session has to be bound as the
    // admin before a test updates anything. A fatal failure here also keeps the test body from
    // running.
    ASSERT_EQ(ldap_simple_bind_s(ld_.get(), "cn=admin,o=a", "secret"), 0);
  }
  // Runs an ldap-utils tool as the admin against the twin server; its exit
  // status is the operation's result code.
  int tool(const std::string& name, const std::string& args, const std::string& input = "") {
    // The finished string is read by a shell, as the redirection below shows, so callers quote any
    // argument that holds spaces or shell characters.
    std::string cmd = "-x -D cn=admin,o=a -w secret " + args;
    if (!input.empty()) {
      std::string f = dir_.file("in.ldif");
      write_file(f, input);
      cmd += " -f " + f;
    }
    return twin_->tool(name, cmd + " >/dev/null 2>&1");
  }
  // Both directories, dumped the same way.
  void expect_same_content() {
    // The -S option sorts the entries, so the order in which each server returns them doesn't
    // matter. Asking for '*' returns user attributes only; operational ones such as entryUUID and
    // timestamps differ between two servers and would break the comparison.
    std::string a, b;
    peer_->tool("ldapsearch", "-x -LLL -o ldif-wrap=no -D cn=admin,o=a -w secret -b o=a -S '' '(objectClass=*)' '*'",
                &a);
    twin_->tool("ldapsearch", "-x -LLL -o ldif-wrap=no -D cn=admin,o=a -w secret -b o=a -S '' '(objectClass=*)' '*'",
                &b);
    EXPECT_EQ(a, b);
  }
  TempDir dir_;
  std::unique_ptr<SlapdPeer> peer_, twin_;
  // Declared last and so destroyed first: the session is unbound while its server object still
  // exists.
  Session ld_;
};

// One change for Mods. The type pointer is kept, not copied, so it has to outlive the Mods object;
// string literals do. Values are std::string so that they can hold zero bytes.
struct ModSpec {
  int op;
  const char* type;
  std::vector<std::string> values;
};

// An LDAPMod array in our own memory (freed by the test).
class Mods {
 public:
  // Each spec gets its own set of vectors. They sit in lists, whose elements stay put as more are
  // added, so the pointers stored in earlier LDAPMods remain valid.
  Mods(std::initializer_list<ModSpec> specs, bool binary = false) {
    for (const auto& s : specs) {
      auto m = std::make_unique<LDAPMod>();
      // The flag tells the library which of the two value arrays to read, so it has to agree with
      // the branch taken below.
      m->mod_op = s.op | (binary ? LDAP_MOD_BVALUES : 0);
      m->mod_type = const_cast<char*>(s.type);
      auto& sv = strs_.emplace_back();
      auto& bv = bvs_.emplace_back();
      auto& bvp = bvps_.emplace_back();
      // The specs are temporaries that die with the constructor call, so the array has to point at
      // copies owned here.
      auto& keep = values_.emplace_back(s.values);
      for (auto& v : keep) sv.push_back(v.data());
      for (auto& v : keep) bv.push_back({static_cast<ber_len_t>(v.size()), v.data()});
      // Addresses are taken only once bv is complete; growing it afterwards could move its
      // elements and leave these pointers dangling.
      for (auto& b : bv) bvp.push_back(&b);
      sv.push_back(nullptr);
      bvp.push_back(nullptr);
      // No values means a null pointer, not an empty array. With LDAP_MOD_DELETE this asks for the
      // whole attribute to go, as m3 does below.
      if (binary)
        m->mod_bvalues = s.values.empty() ? nullptr : bvp.data();
      else
        m->mod_values = s.values.empty() ? nullptr : sv.data();
      mods_.push_back(std::move(m));
    }
    for (auto& m : mods_) ptrs_.push_back(m.get());
    ptrs_.push_back(nullptr);
  }
  // The array and all it points at belong to this object and are valid only while it lives.
  LDAPMod** get() { return ptrs_.data(); }

 private:
  std::vector<std::unique_ptr<LDAPMod>> mods_;
  std::list<std::vector<std::string>> values_;
  std::list<std::vector<char*>> strs_;
  std::list<std::vector<struct berval>> bvs_;
  std::list<std::vector<struct berval*>> bvps_;
  std::vector<LDAPMod*> ptrs_;
};

// The steps build on each other: the entry added first is modified, compared, renamed twice, moved
// and finally deleted, so a failure early on makes later checks fail as well.
TEST_F(UpdateTest, SameCodesAndContentAsTheTools) {
  // add: new entry, the same again (68), under a missing parent (32), missing
  // required attribute (65).
  Mods person({{LDAP_MOD_ADD, "objectClass", {"person"}}, {LDAP_MOD_ADD, "cn", {"new"}}, {LDAP_MOD_ADD, "sn", {"New"}}});
  const std::string person_ldif = "dn: cn=new,ou=people,o=a\nobjectClass: person\ncn: new\nsn: New\n";
  EXPECT_EQ(ldap_add_s(ld_.get(), "cn=new,ou=people,o=a", person.get()), 0);
  EXPECT_EQ(tool("ldapadd", "", person_ldif), 0);
  EXPECT_EQ(ldap_add_s(ld_.get(), "cn=new,ou=people,o=a", person.get()), LDAP_ALREADY_EXISTS);
  EXPECT_EQ(tool("ldapadd", "", person_ldif), LDAP_ALREADY_EXISTS);
  EXPECT_EQ(ldap_add_s(ld_.get(), "cn=new,ou=nowhere,o=a", person.get()), LDAP_NO_SUCH_OBJECT);
  EXPECT_EQ(tool("ldapadd", "", "dn: cn=new,ou=nowhere,o=a\nobjectClass: person\ncn: new\nsn: New\n"),
            LDAP_NO_SUCH_OBJECT);
  // The person class requires sn as well as cn, and this entry has no sn.
  Mods nosn({{LDAP_MOD_ADD, "objectClass", {"person"}}, {LDAP_MOD_ADD, "cn", {"bad"}}});
  EXPECT_EQ(ldap_add_s(ld_.get(), "cn=bad,ou=people,o=a", nosn.get()), LDAP_OBJECT_CLASS_VIOLATION);
  EXPECT_EQ(tool("ldapadd", "", "dn: cn=bad,ou=people,o=a\nobjectClass: person\ncn: bad\n"),
            LDAP_OBJECT_CLASS_VIOLATION);

  // modify: add, replace and delete values, text and binary.
  Mods m1({{LDAP_MOD_ADD, "description", {"one", "two"}}, {LDAP_MOD_REPLACE, "sn", {"Newer"}}});
  // Leaves description with "one" and "two" and sn with just "Newer", since a replace drops the
  // old "New". The checks below depend on these values.
  EXPECT_EQ(ldap_modify_s(ld_.get(), "cn=new,ou=people,o=a", m1.get()), 0);
  EXPECT_EQ(tool("ldapmodify", "",
                 "dn: cn=new,ou=people,o=a\nchangetype: modify\nadd: description\ndescription: one\ndescription: "
                 "two\n-\nreplace: sn\nsn: Newer\n-\n"),
            0);
  Mods m2({{LDAP_MOD_ADD, "description", {"one"}}});
  EXPECT_EQ(ldap_modify_s(ld_.get(), "cn=new,ou=people,o=a", m2.get()), LDAP_TYPE_OR_VALUE_EXISTS);
  EXPECT_EQ(tool("ldapmodify", "", "dn: cn=new,ou=people,o=a\nchangetype: modify\nadd: description\ndescription: one\n-\n"),
            LDAP_TYPE_OR_VALUE_EXISTS);
  Mods m3({{LDAP_MOD_DELETE, "telephoneNumber", {}}});
  EXPECT_EQ(ldap_modify_s(ld_.get(), "cn=new,ou=people,o=a", m3.get()), LDAP_NO_SUCH_ATTRIBUTE);
  EXPECT_EQ(tool("ldapmodify", "", "dn: cn=new,ou=people,o=a\nchangetype: modify\ndelete: telephoneNumber\n-\n"),
            LDAP_NO_SUCH_ATTRIBUTE);
  Mods m4({{LDAP_MOD_DELETE, "description", {"two"}}});
  EXPECT_EQ(ldap_modify_s(ld_.get(), "cn=new,ou=people,o=a", m4.get()), 0);
  EXPECT_EQ(tool("ldapmodify", "", "dn: cn=new,ou=people,o=a\nchangetype: modify\ndelete: description\ndescription: two\n-\n"),
            0);
  // The length is given because the first byte is zero, where a plain C string would end. The
  // space after \x80 also ends that escape; a "b" directly behind it would be read as another hex
  // digit.
  std::string bin("\x00\x01\xff\x80 bin", 8);
  Mods m5({{LDAP_MOD_REPLACE, "userPassword", {bin}}}, true);
  EXPECT_EQ(ldap_modify_s(ld_.get(), "cn=new,ou=people,o=a", m5.get()), 0);
  EXPECT_EQ(tool("ldapmodify", "", "dn: cn=new,ou=people,o=a\nchangetype: modify\nreplace: userPassword\nuserPassword:: " +
                                       b64(bin) + "\n-\n"),
            0);
  // An empty modification list is refused, not reported as a modify.
  LDAPMod* none[] = {nullptr};
  EXPECT_EQ(ldap_modify_s(ld_.get(), "cn=new,ou=people,o=a", none), LDAP_PARAM_ERROR);

  // compare: true, false, no such attribute value type (16 for a missing attribute).
  EXPECT_EQ(ldap_compare_s(ld_.get(), "cn=new,ou=people,o=a", "sn", "Newer"), LDAP_COMPARE_TRUE);
  EXPECT_EQ(tool("ldapcompare", "cn=new,ou=people,o=a sn:Newer"), LDAP_COMPARE_TRUE);
  EXPECT_EQ(ldap_compare_s(ld_.get(), "cn=new,ou=people,o=a", "sn", "Older"), LDAP_COMPARE_FALSE);
  EXPECT_EQ(tool("ldapcompare", "cn=new,ou=people,o=a sn:Older"), LDAP_COMPARE_FALSE);
  EXPECT_EQ(ldap_compare_s(ld_.get(), "cn=new,ou=people,o=a", "telephoneNumber", "1"), LDAP_NO_SUCH_ATTRIBUTE);
  EXPECT_EQ(tool("ldapcompare", "cn=new,ou=people,o=a telephoneNumber:1"), LDAP_NO_SUCH_ATTRIBUTE);
  struct berval binv = {static_cast<ber_len_t>(bin.size()), bin.data()};
  // The berval form carries a length, so all 8 bytes are compared; the text form would stop at the
  // leading zero byte.
  EXPECT_EQ(ldap_compare_ext_s(ld_.get(), "cn=new,ou=people,o=a", "userPassword", &binv, nullptr, nullptr),
            LDAP_COMPARE_TRUE);
  struct berval empty = {0, const_cast<char*>("")};
  EXPECT_EQ(ldap_compare_ext_s(ld_.get(), "cn=new,ou=people,o=a", "sn", &empty, nullptr, nullptr), LDAP_PARAM_ERROR);

  // modrdn (deleting the old RDN), rename keeping it, rename to a new superior.
  EXPECT_EQ(ldap_modrdn2_s(ld_.get(), "cn=new,ou=people,o=a", "cn=renamed", 1), 0);
  EXPECT_EQ(tool("ldapmodrdn", "-r cn=new,ou=people,o=a cn=renamed"), 0);
  EXPECT_EQ(ldap_rename_s(ld_.get(), "cn=renamed,ou=people,o=a", "cn=again", nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(tool("ldapmodrdn", "cn=renamed,ou=people,o=a cn=again"), 0);
  EXPECT_EQ(ldap_rename_s(ld_.get(), "cn=again,ou=people,o=a", "cn=moved", "ou=groups,o=a", 1, nullptr, nullptr), 0);
  EXPECT_EQ(tool("ldapmodrdn", "-r -s ou=groups,o=a cn=again,ou=people,o=a cn=moved"), 0);
  EXPECT_EQ(ldap_modrdn_s(ld_.get(), "cn=missing,o=a", "cn=x"), LDAP_NO_SUCH_OBJECT);
  EXPECT_EQ(tool("ldapmodrdn", "-r cn=missing,o=a cn=x"), LDAP_NO_SUCH_OBJECT);
  // Compared before the delete, while the entry still exists, so that its remaining attribute
  // values are checked too.
  expect_same_content();

  // delete: a leaf, a missing one, a non-leaf (66).
  EXPECT_EQ(ldap_delete_s(ld_.get(), "cn=moved,ou=groups,o=a"), 0);
  EXPECT_EQ(tool("ldapdelete", "cn=moved,ou=groups,o=a"), 0);
  EXPECT_EQ(ldap_delete_s(ld_.get(), "cn=moved,ou=groups,o=a"), LDAP_NO_SUCH_OBJECT);
  EXPECT_EQ(tool("ldapdelete", "cn=moved,ou=groups,o=a"), LDAP_NO_SUCH_OBJECT);
  EXPECT_EQ(ldap_delete_s(ld_.get(), "ou=people,o=a"), LDAP_NOT_ALLOWED_ON_NONLEAF);
  EXPECT_EQ(tool("ldapdelete", "ou=people,o=a"), LDAP_NOT_ALLOWED_ON_NONLEAF);
  expect_same_content();
}

TEST_F(UpdateTest, AnonymousSessionIsRefusedLikeTheTools) {
  Session anon(ldap_init(host_of(*peer_).c_str(), 0));
  int ours = ldap_delete_s(anon.get(), "uid=alice,ou=people,o=a");
  EXPECT_NE(ours, 0);
  // Calls the twin directly because tool() would add the admin's credentials.
  EXPECT_EQ(ours, twin_->tool("ldapdelete", "-x uid=alice,ou=people,o=a >/dev/null 2>&1"));
}

TEST_F(UpdateTest, SimpleBindsAnswerAsLdapwhoamiSeesThem) {
  struct {
    const char* dn;
    const char* pw;
  } cases[] = {
      {"cn=admin,o=a", "secret"},
      {"cn=admin,o=a", "wrong"},
      {"uid=alice,ou=people,o=a", "pw-alice"},
      {"uid=alice,ou=people,o=a", "pw-bob"},
      {"uid=nobody,ou=people,o=a", "x"},
      {"uid=alice,ou=people,o=a", ""},  // unauthenticated: refused by slapd
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dn) + "/" + c.pw);
    // A new session for each case, so that no bind state carries over from the one before.
    Session s(ldap_init(host_of(*peer_).c_str(), 0));
    int ours = ldap_simple_bind_s(s.get(), c.dn, c.pw);
    std::string args = "-x";
    if (*c.dn) args += " -D '" + std::string(c.dn) + "' -w '" + c.pw + "'";
    int theirs = peer_->tool("ldapwhoami", args + " >/dev/null 2>&1");
    EXPECT_EQ(ours, theirs);
    // Only a successful bind with a password records a DN on the connection.
    ASSERT_NE(s->defconn, nullptr);
    // A bind with an empty password expects 0 here even when the server accepts it, so the result
    // code alone doesn't decide.
    EXPECT_EQ(s->defconn->bound, ours == 0 && *c.pw ? 1U : 0U);
  }
  // Both synchronous binds through the method dispatcher.
  Session s(ldap_init(host_of(*peer_).c_str(), 0));
  EXPECT_EQ(ldap_bind_s(s.get(), "cn=admin,o=a", "secret", LDAP_AUTH_SIMPLE), 0);
  EXPECT_EQ(ldap_bind_s(s.get(), "cn=admin,o=a", "secret", 163), LDAP_AUTH_UNKNOWN);
  // The asynchronous form returns a message id, so a failure shows as -1 and the reason has to be
  // read from the session.
  EXPECT_EQ(ldap_bind(s.get(), "cn=admin,o=a", "secret", LDAP_AUTH_REPLIC), -1);
  EXPECT_EQ(s->ld_errno, static_cast<uint32_t>(LDAP_AUTH_UNKNOWN));
}

}  // namespace
}  // namespace qelzt::test
