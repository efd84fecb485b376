// What goes on the wire: the requests we send are byte for byte those the
// ldap-utils tools sent for the same operations (captured in the BER
// fixtures), and tshark finds nothing malformed in a capture of our traffic
// with a real slapd.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "tests/dirclient/protocol/ldap_test_support.h"
#include "tests/peers/scripted_peer.h"

namespace qelzt::test {
namespace {

std::map<std::string, std::string> tool_requests() {
  std::map<std::string, std::string> out;
  std::ifstream f(std::string(QELZT_FIXTURES_DIR) + "/ber/requests.hex");
  std::string label, hex;
  while (f >> label >> hex) out[label] = hex;
  return out;
}

// The hex of every message the peer received on connection `conn`, in order.
std::vector<std::string> received(const ScriptedLdapPeer& peer, int conn) {
  std::vector<std::string> out;
  std::string log = peer.received();
  std::string tag = "RECV " + std::to_string(conn) + " ";
  for (size_t at = 0; (at = log.find(tag, at)) != std::string::npos; at += tag.size()) {
    size_t end = log.find('\n', at);
    out.push_back(log.substr(at + tag.size(), end - at - tag.size()));
  }
  return out;
}

// One connection: bind, one operation answered with `answer`, unbind.
std::string conversation(const char* answer) {
  return std::string(R"([{"recv": 1}, {"reply": "61070a010004000400"}, {"recv": 1}, {"reply": ")") + answer +
         R"("}, {"recv": 1}, {"close": 1}])";
}

LDAPControl control(const char* oid, const std::string& value_hex, std::string* store) {
  for (size_t i = 0; i < value_hex.size(); i += 2)
    store->push_back(static_cast<char>(std::stoi(value_hex.substr(i, 2), nullptr, 16)));
  LDAPControl c{};
  c.ldctl_oid = const_cast<char*>(oid);
  c.ldctl_value.bv_val = store->data();
  c.ldctl_value.bv_len = static_cast<ber_len_t>(store->size());
  return c;
}

TEST(Wire, RequestsEqualTheToolsBytes) {
  auto fx = tool_requests();
  ASSERT_FALSE(fx.empty());
  std::string script = "{\"connections\": [" + conversation("69070a010004000400") + "," +
                       conversation("6f070a010604000400") + "," + conversation("6b070a010004000400") + "," +
                       conversation("65070a010004000400") + "," + conversation("65070a010004000400") + "," +
                       conversation("65070a010004000400") + "]}";
  ScriptedLdapPeer peer(script);
  char* oc[] = {const_cast<char*>("person"), nullptr};
  char* cn[] = {const_cast<char*>("new"), nullptr};
  char* sn[] = {const_cast<char*>("New"), nullptr};
  LDAPMod m1{LDAP_MOD_ADD, const_cast<char*>("objectClass"), {oc}};
  LDAPMod m2{LDAP_MOD_ADD, const_cast<char*>("cn"), {cn}};
  LDAPMod m3{LDAP_MOD_ADD, const_cast<char*>("sn"), {sn}};
  LDAPMod* mods[] = {&m1, &m2, &m3, nullptr};
  {
    LDAP* ld = ldap_init(peer.hostport().c_str(), 0);
    EXPECT_EQ(ldap_simple_bind_s(ld, "cn=admin,o=a", "secret"), 0);
    EXPECT_EQ(ldap_add_s(ld, "cn=new,o=a", mods), 0);
    ldap_unbind(ld);
  }
  {
    LDAP* ld = ldap_init(peer.hostport().c_str(), 0);
    EXPECT_EQ(ldap_simple_bind_s(ld, "cn=admin,o=a", "secret"), 0);
    EXPECT_EQ(ldap_compare_s(ld, "cn=alice,o=a", "sn", "Smith"), LDAP_COMPARE_TRUE);
    ldap_unbind(ld);
  }
  {
    LDAP* ld = ldap_init(peer.hostport().c_str(), 0);
    EXPECT_EQ(ldap_simple_bind_s(ld, "cn=admin,o=a", "secret"), 0);
    EXPECT_EQ(ldap_delete_s(ld, "cn=new,o=a"), 0);
    ldap_unbind(ld);
  }
  std::string v1, v2;
  LDAPControl sync = control("1.3.6.1.4.1.4203.1.9.1.1", "30030a0101", &v1);
  LDAPControl paged = control("1.2.840.113556.1.4.319", "300502010104" "00", &v2);
  struct {
    const char* filter;
    LDAPControl* ctrl;
  } searches[] = {{"(cn=*)", nullptr}, {"(cn=alice)", &sync}, {"(cn=*)", &paged}};
  for (const auto& s : searches) {
    LDAP* ld = ldap_init(peer.hostport().c_str(), 0);
    EXPECT_EQ(ldap_simple_bind_s(ld, nullptr, nullptr), 0);
    LDAPControl* ctrls[] = {s.ctrl, nullptr};
    LDAPMessage* res = nullptr;
    EXPECT_EQ(ldap_search_ext_s(ld, "o=a", 2, s.filter, nullptr, 0, s.ctrl ? ctrls : nullptr, nullptr, nullptr, 0,
                                &res),
              0);
    ldap_msgfree(res);
    ldap_unbind(ld);
  }
  for (int i = 0; i < 100 && received(peer, 5).size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  using V = std::vector<std::string>;
  EXPECT_EQ(received(peer, 0), V({fx["ldapadd.bind_simple"], fx["ldapadd.add_cn_new"], fx["ldapadd.unbind"]}));
  EXPECT_EQ(received(peer, 1)[1], fx["ldapcompare.compare_sn_smith"]);
  EXPECT_EQ(received(peer, 2)[1], fx["ldapdelete.delete_cn_new"]);
  EXPECT_EQ(received(peer, 3), V({fx["ldapsearch.bind_anonymous"], fx["ldapsearch.search_base_o_a_filter_cn_present"],
                                  fx["ldapsearch.unbind"]}));
  EXPECT_EQ(received(peer, 4)[1], fx["ldapsearch.search_sync_control"]);
  EXPECT_EQ(received(peer, 5)[1], fx["ldapsearch.search_paged_first"]);
}

TEST(Wire, SessionControlsGoWithRequestsThatHaveNoneOfTheirOwn) {
  // bind (replication), search, modrdn, search with its own control, then a
  // search at protocol version 2.
  std::string steps = R"([{"recv": 1}, {"reply": "61070a010004000400"}, {"recv": 1}, {"reply": "65070a010004000400"},
      {"recv": 1}, {"reply": "6d070a010004000400"}, {"recv": 1}, {"reply": "65070a010004000400"},
      {"recv": 1}, {"reply": "65070a010004000400"}, {"recv": 1}, {"close": 1}])";
  ScriptedLdapPeer peer("{\"connections\": [" + steps + "]}");
  LDAP* ld = ldap_init(peer.hostport().c_str(), 0);
  std::string v1, v2;
  LDAPControl mine = control("1.2.3.4", "0401aa", &v1);
  LDAPControl own = control("1.2.3.5", "", &v2);
  own.ldctl_value.bv_val = nullptr;
  own.ldctl_iscritical = 1;
  LDAPControl* session_ctrls[] = {&mine, nullptr};
  LDAPControl* own_ctrls[] = {&own, nullptr};
  ASSERT_EQ(ldap_set_option(ld, LDAP_OPT_SERVER_CONTROLS, session_ctrls), 0);
  EXPECT_EQ(ldap_replic_bind_s(ld, "cn=r,o=a", "pw"), 0);
  LDAPMessage* res = nullptr;
  EXPECT_EQ(ldap_search_s(ld, "o=a", 0, "(cn=*)", nullptr, 0, &res), 0);
  ldap_msgfree(res);
  EXPECT_EQ(ldap_modrdn_s(ld, "cn=x,o=a", "cn=y"), 0);
  EXPECT_EQ(ldap_search_ext_s(ld, "o=a", 0, "(cn=*)", nullptr, 0, own_ctrls, nullptr, nullptr, 0, &res), 0);
  ldap_msgfree(res);
  int two = LDAP_VERSION2;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &two);
  EXPECT_EQ(ldap_search_s(ld, "o=a", 0, "(cn=*)", nullptr, 0, &res), 0);
  ldap_msgfree(res);
  ldap_unbind(ld);
  for (int i = 0; i < 100 && received(peer, 0).size() < 6; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto got = received(peer, 0);
  ASSERT_GE(got.size(), 5U);
  const std::string session_ctrl = "a010300e0407312e322e332e3404030401aa";
  const std::string session_oid = "312e322e332e34";
  const std::string own_ctrl = "a00e300c0407312e322e332e350101ff";
  EXPECT_EQ(got[0], "301602010160110201030408636e3d722c6f3d6190027077") << "replication bind, no controls";
  EXPECT_NE(got[1].find(session_ctrl), std::string::npos);
  EXPECT_EQ(got[2].find(session_oid), std::string::npos) << "modrdn carries no controls";
  EXPECT_EQ(got[3].find(session_ctrl), std::string::npos);
  EXPECT_NE(got[3].find(own_ctrl), std::string::npos);
  EXPECT_EQ(got[4].find(session_oid), std::string::npos) << "no controls below version 3";
}

// Captures the loopback traffic of one port with tshark while it lives.
class Capture {
 public:
  Capture(const std::string& file, int port) {
    std::string err = file + ".log";
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      std::string filter = "tcp port " + std::to_string(port);
      execlp("tshark", "tshark", "-i", "lo", "-f", filter.c_str(), "-w", file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500 && read_file(err).find("Capturing on") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ~Capture() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid_, SIGINT);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST(Wire, TsharkFindsNothingMalformedInOurTraffic) {
  SlapdPeer slapd(directory_options());
  TempDir dir;
  std::string pcap = dir.file("ldap.pcapng");
  Capture cap(pcap, slapd.port());
  {
    Session ld(ldap_init(host_of(slapd).c_str(), 0));
    ASSERT_EQ(ldap_simple_bind_s(ld.get(), "cn=admin,o=a", "secret"), 0);
    char* oc[] = {const_cast<char*>("person"), nullptr};
    char* cn[] = {const_cast<char*>("wire"), nullptr};
    char* sn[] = {const_cast<char*>("Wire"), nullptr};
    LDAPMod m1{LDAP_MOD_ADD, const_cast<char*>("objectClass"), {oc}};
    LDAPMod m2{LDAP_MOD_ADD, const_cast<char*>("cn"), {cn}};
    LDAPMod m3{LDAP_MOD_ADD, const_cast<char*>("sn"), {sn}};
    LDAPMod* mods[] = {&m1, &m2, &m3, nullptr};
    EXPECT_EQ(ldap_add_s(ld.get(), "cn=wire,o=a", mods), 0);
    EXPECT_EQ(ldap_compare_s(ld.get(), "cn=wire,o=a", "sn", "Wire"), LDAP_COMPARE_TRUE);
    EXPECT_EQ(ldap_compare_s(ld.get(), "cn=wire,o=a", "sn", "Other"), LDAP_COMPARE_FALSE);
    std::string v;
    LDAPControl paged = control("1.2.840.113556.1.4.319", "3005020102" "0400", &v);
    LDAPControl* ctrls[] = {&paged, nullptr};
    LDAPMessage* res = nullptr;
    EXPECT_EQ(ldap_search_ext_s(ld.get(), "o=a", 2, "(|(cn=wire)(&(sn=S*)(!(uid=bob))))", nullptr, 0, ctrls,
                                nullptr, nullptr, 0, &res),
              0);
    LDAPControl** back = nullptr;
    EXPECT_EQ(ldap_parse_result(ld.get(), res, nullptr, nullptr, nullptr, nullptr, &back, 1), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back[0]->ldctl_oid, "1.2.840.113556.1.4.319");
    ldap_controls_free(back);
    EXPECT_EQ(ldap_delete_s(ld.get(), "cn=wire,o=a"), 0);
  }
  cap.stop();
  std::string decode = " -d tcp.port==" + std::to_string(slapd.port()) + ",ldap";
  std::string bad, frames;
  run_command("tshark -r " + pcap + decode + " -Y '_ws.malformed || (_ws.expert && ldap)' 2>/dev/null", &bad);
  run_command("tshark -r " + pcap + decode + " -Y ldap -T fields -e ldap.protocolOp 2>/dev/null", &frames);
  // tshark's note about running as root is no finding.
  auto note = bad.find("Running as user");
  if (note != std::string::npos) bad.erase(note, bad.find('\n', note) - note + 1);
  EXPECT_EQ(bad, "");
  // bind, add, two compares, search, delete, unbind and the answers.
  EXPECT_GE(std::count(frames.begin(), frames.end(), '\n'), 13);
}

}  // namespace
}  // namespace qelzt::test
