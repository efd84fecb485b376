// Name objects: what C_AddNameAVA accepts, DER in and out, the one-line
// string, and structural comparison.
#include <gtest/gtest.h>

#include <cstring>

#include "kits/cert_toolkit.h"
#include "tests/kits/cert_fixtures.h"

using namespace qelzt::test::certfx;

namespace {

const unsigned char kCn[] = {0x55, 0x04, 0x03};
const unsigned char kO[] = {0x55, 0x04, 0x0a};
const unsigned char kC[] = {0x55, 0x04, 0x06};

struct Name {
  TK_NAME_OBJ obj = nullptr;
  Name() { EXPECT_EQ(C_CreateNameObject(&obj), 0); }
  ~Name() { C_DestroyNameObject(&obj); }
  int add(const unsigned char *type, unsigned int tag, const std::string &v, unsigned int flag = 1) {
    return C_AddNameAVA(obj, type, 3, tag, reinterpret_cast<const unsigned char *>(v.data()),
                        static_cast<unsigned int>(v.size()), flag);
  }
  std::string str() {
    const char *s = nullptr;
    EXPECT_EQ(C_GetNameString(obj, &s), 0);
    return s != nullptr ? s : "";
  }
};

TEST(CertName, AddAvaChecksTheValueAgainstItsType) {
  struct Case {
    unsigned int tag;
    std::string value;
    int status;
  };
  const Case cases[] = {
      {TK_TAG_PRINTABLE_STRING, "Ann Lee (Dev) +1,-./:=?'", 0},
      {TK_TAG_PRINTABLE_STRING, "A&B", TK_E_VALUE},
      {TK_TAG_PRINTABLE_STRING, "a@b", TK_E_VALUE},
      {TK_TAG_PRINTABLE_STRING, "caf\xc3\xa9", TK_E_VALUE},
      {TK_TAG_PRINTABLE_STRING, std::string("a\0b", 3), TK_E_VALUE},
      {TK_TAG_UTF8_STRING, "caf\xc3\xa9 & co", 0},
      {TK_TAG_UTF8_STRING, "\xc3", TK_E_VALUE},
      {TK_TAG_IA5_STRING, "a@b.c", 0},
      {TK_TAG_IA5_STRING, "\xe9", TK_E_VALUE},
      {TK_TAG_BMP_STRING, std::string("\0A\0B", 4), 0},
      {TK_TAG_BMP_STRING, std::string("\0A\0", 3), TK_E_VALUE},
      {4 /* OCTET STRING is no directory string */, "x", TK_E_VALUE},
  };
  for (const Case &c : cases) {
    Name n;
    EXPECT_EQ(n.add(kCn, c.tag, c.value), c.status) << c.tag << " " << c.value;
    unsigned int count = 9;
    ASSERT_EQ(C_GetNameAvaCount(n.obj, &count), 0);
    EXPECT_EQ(count, c.status == 0 ? 1u : 0u) << "a refused value adds nothing";
  }
  Name n;
  const unsigned char bad_oid[] = {0x55, 0x84};
  EXPECT_EQ(C_AddNameAVA(n.obj, bad_oid, 2, TK_TAG_UTF8_STRING, (const unsigned char *)"x", 1, 1), TK_E_VALUE);
}

TEST(CertName, AvasReadBackWithTagsFlagsAndBmpLength) {
  Name n;
  ASSERT_EQ(n.add(kC, TK_TAG_PRINTABLE_STRING, "US"), 0);
  ASSERT_EQ(n.add(kO, TK_TAG_UTF8_STRING, "Acme"), 0);
  ASSERT_EQ(n.add(kCn, TK_TAG_BMP_STRING, std::string("\0A\0B", 4), 0), 0);  // joins O's RDN
  struct Want {
    unsigned int tag, len, flag;
  };
  const Want want[] = {{19, 2, 1}, {12, 4, 1}, {30, 2, 0}};
  for (unsigned int i = 0; i < 3; ++i) {
    TK_AVA ava{};
    ASSERT_EQ(C_GetNameAVA(n.obj, i, &ava), 0);
    EXPECT_EQ(ava.valueTag, want[i].tag);
    EXPECT_EQ(ava.valueLen, want[i].len);
    EXPECT_EQ(ava.flag, want[i].flag);
    EXPECT_EQ(ava.type.len, 3u);
  }
  TK_AVA past{};
  EXPECT_EQ(C_GetNameAVA(n.obj, 3, &past), TK_E_INDEX);
  EXPECT_EQ(n.str(), "O=Acme+CN=AB,C=US") << "last RDN first; AVAs of one RDN in encoded order";
}

TEST(CertName, DerRoundTripAndTrailingBytes) {
  Name n;
  ASSERT_EQ(n.add(kC, TK_TAG_PRINTABLE_STRING, "US"), 0);
  ASSERT_EQ(n.add(kCn, TK_TAG_UTF8_STRING, "Ann, Lee"), 0);
  unsigned char *der = nullptr;
  unsigned int len = 0;
  ASSERT_EQ(C_GetNameDER(n.obj, &der, &len), 0);
  const Bytes copy(der, der + len);
  write_bytes(fixtures().dir.file("rt.der"), copy);
  const std::string parsed = fixtures().openssl("openssl asn1parse -inform DER -in rt.der");
  EXPECT_NE(parsed.find("PRINTABLESTRING   :US"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("UTF8STRING        :Ann, Lee"), std::string::npos) << parsed;

  Name back;
  ASSERT_EQ(C_SetNameDER(back.obj, copy.data(), static_cast<unsigned int>(copy.size())), 0);
  EXPECT_EQ(C_CompareName(back.obj, n.obj), 0);
  EXPECT_EQ(back.str(), "CN=Ann, Lee,C=US");
  Bytes trailing = copy;
  trailing.push_back(0);
  EXPECT_EQ(C_SetNameDER(back.obj, trailing.data(), static_cast<unsigned int>(trailing.size())), TK_E_ENCODING);
  EXPECT_EQ(C_SetNameDER(back.obj, copy.data(), static_cast<unsigned int>(copy.size()) - 1), TK_E_ENCODING);
  EXPECT_EQ(back.str(), "CN=Ann, Lee,C=US") << "a refused DER leaves the name as it was";
}

TEST(CertName, ComparisonIsStructural) {
  struct Case {
    const char *a_value;
    unsigned int a_tag;
    const char *b_value;
    unsigned int b_tag;
    int equal;
  };
  const Case cases[] = {
      {"Ann Lee", TK_TAG_PRINTABLE_STRING, "ann  lee", TK_TAG_UTF8_STRING, 0},  // case, blanks, string type
      {"Ann Lee", TK_TAG_UTF8_STRING, "Ann Le", TK_TAG_UTF8_STRING, 1},
      {"Ann", TK_TAG_PRINTABLE_STRING, "ANN", TK_TAG_IA5_STRING, 0},
      {"Ann", TK_TAG_UTF8_STRING, "Anne", TK_TAG_UTF8_STRING, 1},
  };
  for (const Case &c : cases) {
    Name a, b;
    ASSERT_EQ(a.add(kCn, c.a_tag, c.a_value), 0);
    ASSERT_EQ(b.add(kCn, c.b_tag, c.b_value), 0);
    EXPECT_EQ(C_CompareName(a.obj, b.obj), c.equal) << c.a_value << " / " << c.b_value;
  }
  // Equal display strings, different names: "CN=x,O=y" as one value of O.
  Name two, one;
  ASSERT_EQ(two.add(kO, TK_TAG_UTF8_STRING, "y"), 0);
  ASSERT_EQ(two.add(kCn, TK_TAG_UTF8_STRING, "x"), 0);
  ASSERT_EQ(one.add(kCn, TK_TAG_UTF8_STRING, "x,O=y"), 0);
  EXPECT_EQ(two.str(), one.str());
  EXPECT_EQ(C_CompareName(two.obj, one.obj), 1);
}

TEST(CertName, NamesOwnedByACertificateAreNotDestroyedByCallers) {
  const Bytes der = fixtures().der("v1");
  TK_CERT_OBJ cert = nullptr;
  ASSERT_EQ(C_CreateCertObject(&cert), 0);
  ASSERT_EQ(C_SetCertBER(cert, der.data(), static_cast<unsigned int>(der.size())), 0);
  TK_CERT_FIELDS f{};
  ASSERT_EQ(C_GetCertFields(cert, &f), 0);
  TK_NAME_OBJ subject = f.subjectName;
  C_DestroyNameObject(&subject);
  EXPECT_NE(subject, nullptr);
  EXPECT_EQ(Name().str(), "");
  const char *s = nullptr;
  ASSERT_EQ(C_GetNameString(f.subjectName, &s), 0);
  EXPECT_STREQ(s, "CN=v1 leaf,O=Acme,C=US");
  C_DestroyCertObject(&cert);
}

}  // namespace
