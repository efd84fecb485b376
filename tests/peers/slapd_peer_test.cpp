// The test peer itself: a slapd that starts, answers ldap-utils and stops.
#include "slapd_peer.h"

#include <gtest/gtest.h>

using namespace qelzt::test;

TEST(SlapdPeer, StartsLoadsAndAnswersOnBothFamilies) {
  SlapdPeer slapd({.databases = {{.suffix = "o=a", .ldif = "dn: o=a\nobjectClass: organization\no: a\n\n"
                                                              "dn: cn=x,o=a\nobjectClass: person\ncn: x\nsn: y\n"}}});
  std::string out;
  ASSERT_EQ(slapd.tool("ldapsearch", "-x -LLL -b o=a '(cn=x)' sn", &out), 0) << out;
  EXPECT_NE(out.find("sn: y"), std::string::npos) << out;
  out.clear();
  ASSERT_EQ(run_command("ldapsearch -x -LLL -H " + slapd.uri6() + " -b o=a -s base 1.1", &out), 0) << out;
  EXPECT_NE(out.find("dn: o=a"), std::string::npos);
  EXPECT_TRUE(slapd.wait_for_log("SRCH"));
}
