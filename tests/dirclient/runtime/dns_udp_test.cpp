// DNS server list and domain, UDP endpoints, host helpers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "dirclient/runtime/gslu_memory.h"
#include "dirclient/runtime/sgslu_endpoint.h"
#include "dirclient/runtime/sgslu_group.h"
#include "tests/peers/temp_dir.h"

namespace {

using qelzt::test::TempDir;
using qelzt::test::write_file;

std::string dotted(uint32_t a) {
  char t[INET_ADDRSTRLEN];
  in_addr in{a};
  inet_ntop(AF_INET, &in, t, sizeof t);
  return t;
}

class Dns : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("QEL_LDAP_DNS");
    ::unsetenv("QEL_LDAP_DOMAIN");
    sgslunSetResolvConfPath(nullptr);
  }
  TempDir dir_;
};

TEST_F(Dns, ServersFromTheEnvironmentOrTheResolverFile) {
  write_file(dir_.file("resolv.conf"),
             "# local resolver\nsearch example.test other.test\nnameserver 127.0.0.53\n"
             "nameserver ::1\nnameserver 127.0.0.54 ; second\noptions edns0\n");
  sgslunSetResolvConfPath(dir_.file("resolv.conf").c_str());
  GsluDnsServer *list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(sgslun_GetDNSAddress(nullptr, &list, &count), 0);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(dotted(list[0].addr), "127.0.0.53");
  EXPECT_EQ(dotted(list[1].addr), "127.0.0.54");
  EXPECT_EQ(list[1].query_id, 2);
  EXPECT_EQ(list[1].active, 1u);
  gslumFree(nullptr, list);
  char *domain = sgslun_GetMCDomainName(nullptr);
  ASSERT_NE(domain, nullptr);
  EXPECT_STREQ(domain, "example.test");  // first search entry when no domain line
  gslumFree(nullptr, domain);

  ::setenv("QEL_LDAP_DNS", "127.0.0.9", 1);
  ::setenv("QEL_LDAP_DOMAIN", "env.test", 1);
  ASSERT_EQ(sgslun_GetDNSAddress(nullptr, &list, &count), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(dotted(list[0].addr), "127.0.0.9");
  gslumFree(nullptr, list);
  domain = sgslun_GetMCDomainName(nullptr);
  EXPECT_STREQ(domain, "env.test");
  gslumFree(nullptr, domain);

  ::setenv("QEL_LDAP_DNS", "dns.example.test", 1);  // a name is not an address
  EXPECT_EQ(sgslun_GetDNSAddress(nullptr, &list, &count), 2);
  EXPECT_EQ(list, nullptr);
  ::unsetenv("QEL_LDAP_DNS");

  write_file(dir_.file("empty.conf"), "search x.test\n");
  sgslunSetResolvConfPath(dir_.file("empty.conf").c_str());
  EXPECT_EQ(sgslun_GetDNSAddress(nullptr, &list, &count), 2);
  write_file(dir_.file("bad.conf"), "nameserver 127.0.0.1\nnameserver not-an-address\n");
  sgslunSetResolvConfPath(dir_.file("bad.conf").c_str());
  EXPECT_EQ(sgslun_GetDNSAddress(nullptr, &list, &count), 2);
}

TEST(Udp, DatagramsBothWays) {
  int peer = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(peer, reinterpret_cast<sockaddr *>(&a), &len);

  CommEndpoint *ep = nullptr;
  ASSERT_EQ(sgslunUDPNew(nullptr, &ep), 0);
  EXPECT_EQ(sgslunSendto(nullptr, ep, "query", 5, htonl(INADDR_LOOPBACK), ntohs(a.sin_port)), 5);
  char buf[16];
  sockaddr_in from{};
  socklen_t flen = sizeof from;
  ASSERT_EQ(::recvfrom(peer, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &flen), 5);
  ASSERT_EQ(::sendto(peer, "answer", 6, 0, reinterpret_cast<sockaddr *>(&from), flen), 6);
  EXPECT_EQ(sgslunWaitReadable(nullptr, ep, 1000), SGSLU_WAIT_READY);
  EXPECT_EQ(sgslunRecvfrom(nullptr, ep, buf, sizeof buf), 6);
  EXPECT_EQ(std::string(buf, 6), "answer");
  sgslunClose(nullptr, ep);
  EXPECT_EQ(sgslunRecvfrom(nullptr, ep, buf, sizeof buf), -1);
  sgslunfFree(nullptr, ep);
  ::close(peer);
}

TEST(Hosts, LiteralsAndLookups) {
  EXPECT_EQ(sgslun6IsLiteral("::1"), 1);
  EXPECT_EQ(sgslun6IsLiteral("127.0.0.1"), 0);
  char text[64];
  EXPECT_EQ(sgsluhaGetIPaddr(nullptr, "127.0.0.1", text, sizeof text), 0);
  EXPECT_STREQ(text, "127.0.0.1");
  char **v6 = sgslun6Resolve(nullptr, "::1");
  ASSERT_NE(v6, nullptr);
  EXPECT_STREQ(v6[0], "::1");
  EXPECT_EQ(v6[1], nullptr);
  sgslun6FreeList(nullptr, v6);
  char host[256];
  EXPECT_EQ(sgslunhGetCurrentHost(host, sizeof host), 0);
  EXPECT_GT(std::string(host).size(), 0u);
}

}  // namespace
