// CRL objects against `openssl crl -text` of CRLs made by `openssl ca`.
#include <gtest/gtest.h>

#include <sstream>

#include "kits/cert_toolkit.h"
#include "tests/kits/cert_fixtures.h"

using namespace qelzt::test::certfx;

namespace {

// A small CA: an empty CRL, then one listing two revoked certificates.
struct CrlFixtures {
  Fixtures &fx = fixtures();
  Bytes empty_crl, full_crl;
  std::vector<std::string> revoked_serials;  // as openssl prints them

  CrlFixtures() {
    fx.openssl(
        "mkdir -p crlca && : > crlca/index.txt && echo 1000 > crlca/serial && echo 01 > crlca/crlnumber && "
        "printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=crlca/index.txt\\nserial=crlca/serial\\n"
        "crlnumber=crlca/crlnumber\\nnew_certs_dir=crlca\\ndefault_md=sha256\\ndefault_days=5\\n"
        "default_crl_days=7\\npolicy=p\\n[p]\\ncommonName=supplied\\n' > crlca/ca.cnf && "
        "openssl ca -batch -config crlca/ca.cnf -cert ca.pem -keyfile k.pem -gencrl -out empty.crl && "
        "for n in a b c; do openssl req -new -key k.pem -subj /CN=$n -out $n.csr && "
        "openssl ca -batch -config crlca/ca.cnf -cert ca.pem -keyfile k.pem -in $n.csr -out $n.pem; done && "
        "openssl ca -config crlca/ca.cnf -cert ca.pem -keyfile k.pem -revoke a.pem && "
        "openssl ca -config crlca/ca.cnf -cert ca.pem -keyfile k.pem -revoke c.pem -crl_reason keyCompromise && "
        "openssl ca -batch -config crlca/ca.cnf -cert ca.pem -keyfile k.pem -gencrl -out full.crl && "
        "openssl crl -in empty.crl -outform DER -out empty.der && openssl crl -in full.crl -outform DER -out full.der");
    empty_crl = read_bytes(fx.dir.file("empty.der"));
    full_crl = read_bytes(fx.dir.file("full.der"));
    std::istringstream in(fx.openssl("openssl crl -in full.crl -noout -text"));
    std::string line;
    while (std::getline(in, line))
      if (line.find("Serial Number:") != std::string::npos)
        revoked_serials.push_back(trim(line.substr(line.find(':') + 1)));
  }
};

CrlFixtures &crls() {
  static CrlFixtures c;
  return c;
}

std::string text_after(const std::string &text, const std::string &label) {
  const size_t at = text.find(label);
  EXPECT_NE(at, std::string::npos) << label;
  const size_t start = at + label.size();
  return trim(text.substr(start, text.find('\n', start) - start));
}

Bytes from_hex(const std::string &hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

TEST(CrlObject, FieldsAndEntriesAgreeWithOpenssl) {
  struct Case {
    const char *file;
    const Bytes *der;
    unsigned int entries;
  };
  CrlFixtures &c = crls();
  ASSERT_EQ(c.revoked_serials.size(), 2u);
  for (const Case &k : {Case{"empty.crl", &c.empty_crl, 0}, Case{"full.crl", &c.full_crl, 2}}) {
    SCOPED_TRACE(k.file);
    TK_CRL_OBJ crl = nullptr;
    ASSERT_EQ(C_CreateCRLObject(&crl), 0);
    ASSERT_EQ(C_SetCRLBER(crl, k.der->data(), static_cast<unsigned int>(k.der->size())), 0);
    unsigned char *der = nullptr;
    unsigned int len = 0;
    ASSERT_EQ(C_GetCRLDER(crl, &der, &len), 0);
    EXPECT_EQ(Bytes(der, der + len), *k.der);

    const std::string text = c.fx.openssl(std::string("openssl crl -in ") + k.file + " -noout -text");
    TK_CRL_FIELDS f{};
    ASSERT_EQ(C_GetCRLFields(crl, &f), 0);
    EXPECT_EQ(f.version, 1u);
    EXPECT_EQ(f.signatureAlgorithm, static_cast<unsigned int>(TK_SIG_SHA256_RSA));
    EXPECT_EQ(static_cast<long long>(f.thisUpdate), openssl_time(text_after(text, "Last Update:")));
    EXPECT_EQ(static_cast<long long>(f.nextUpdate), openssl_time(text_after(text, "Next Update:")));
    EXPECT_EQ(f.revokedCount, k.entries);
    const char *issuer = nullptr;
    ASSERT_EQ(C_GetNameString(f.issuerName, &issuer), 0);
    EXPECT_EQ(std::string(issuer),
              field(c.fx.openssl(std::string("openssl crl -in ") + k.file +
                                 " -noout -issuer -nameopt sep_comma_plus,dn_rev,sname"),
                    "issuer"));
    ASSERT_NE(f.extensions, nullptr) << "the CRL number";

    for (unsigned int i = 0; i < k.entries; ++i) {
      TK_CRL_ENTRY e{};
      ASSERT_EQ(C_GetCRLEntry(crl, i, &e), 0);
      EXPECT_EQ(hex_upper(e.serialNumber.data, e.serialNumber.len), c.revoked_serials[i]);
      unsigned int when = 0;
      EXPECT_EQ(C_FindRevokedSerial(crl, e.serialNumber.data, e.serialNumber.len, &when), 0);
      EXPECT_EQ(when, e.revocationDate);
    }
    TK_CRL_ENTRY past{};
    EXPECT_EQ(C_GetCRLEntry(crl, k.entries, &past), TK_E_INDEX);
    const Bytes b_serial = from_hex("1001");  // b was issued but not revoked
    EXPECT_EQ(C_FindRevokedSerial(crl, b_serial.data(), 2, nullptr), TK_E_NOT_FOUND);
    C_DestroyCRLObject(&crl);
  }
}

TEST(CrlObject, MalformedDerIsRefused) {
  Bytes trailing = crls().full_crl;
  trailing.push_back(0);
  Bytes truncated(crls().full_crl.begin(), crls().full_crl.end() - 3);
  Bytes cert = fixtures().der("v1");
  TK_CRL_OBJ crl = nullptr;
  ASSERT_EQ(C_CreateCRLObject(&crl), 0);
  for (const Bytes *bad : {&trailing, &truncated, &cert}) {
    EXPECT_EQ(C_SetCRLBER(crl, bad->data(), static_cast<unsigned int>(bad->size())), TK_E_ENCODING);
  }
  unsigned char *der = nullptr;
  unsigned int len = 0;
  EXPECT_EQ(C_GetCRLDER(crl, &der, &len), TK_E_NOT_SET) << "an empty object stays empty";
  C_DestroyCRLObject(&crl);
}

// CRLs from DER go into a list; a value that is no CRL is refused and the
// list keeps what it had.
TEST(CrlList, AddFromDer) {
  TK_LIST_OBJ list = nullptr;
  ASSERT_EQ(C_CreateListObject(&list), 0);
  const Bytes cert = fixtures().der("v1");
  ASSERT_EQ(C_AddCRLToList(list, crls().empty_crl.data(), static_cast<unsigned int>(crls().empty_crl.size())), 0);
  EXPECT_EQ(C_AddCRLToList(list, cert.data(), static_cast<unsigned int>(cert.size())), TK_E_ENCODING);
  ASSERT_EQ(C_AddCRLToList(list, crls().full_crl.data(), static_cast<unsigned int>(crls().full_crl.size())), 0);
  unsigned int count = 0;
  ASSERT_EQ(C_GetListObjectCount(list, &count), 0);
  ASSERT_EQ(count, 2u);
  TK_CRL_OBJ second = nullptr;
  ASSERT_EQ(C_GetListCRLEntry(list, 1, &second), 0);
  TK_CRL_FIELDS f{};
  ASSERT_EQ(C_GetCRLFields(second, &f), 0);
  EXPECT_EQ(f.revokedCount, 2u);
  C_DestroyListObject(&list);
}

// A CRL built and signed here is accepted by openssl with the CA's key.
TEST(CrlObject, BuiltCrlVerifiesInOpenssl) {
  Fixtures &fx = fixtures();
  const Bytes ca = fx.der("ca");
  TK_CERT_OBJ cacert = nullptr;
  ASSERT_EQ(C_CreateCertObject(&cacert), 0);
  ASSERT_EQ(C_SetCertBER(cacert, ca.data(), static_cast<unsigned int>(ca.size())), 0);
  TK_CERT_FIELDS cf{};
  ASSERT_EQ(C_GetCertFields(cacert, &cf), 0);

  TK_CRL_OBJ crl = nullptr;
  ASSERT_EQ(C_CreateCRLObject(&crl), 0);
  TK_CRL_FIELDS f{};
  f.version = 1;
  f.signatureAlgorithm = TK_SIG_SHA256_RSA;
  f.issuerName = cf.subjectName;
  f.thisUpdate = 1800000000u;
  f.nextUpdate = 1800086400u;
  ASSERT_EQ(C_SetCRLFields(crl, &f), 0);
  const unsigned char s1[] = {0x05};
  const unsigned char s2[] = {0x00, 0x80};
  ASSERT_EQ(C_AddRevokedEntry(crl, s1, 1, 1799990000u), 0);
  ASSERT_EQ(C_AddRevokedEntry(crl, s2, 2, 1799990001u), 0);
  const Bytes key = fx.private_key();
  ASSERT_EQ(C_SignCRL(crl, key.data(), static_cast<unsigned int>(key.size())), 0);
  unsigned char *der = nullptr;
  unsigned int len = 0;
  ASSERT_EQ(C_GetCRLDER(crl, &der, &len), 0);
  write_bytes(fx.dir.file("built.crl"), Bytes(der, der + len));
  const std::string out = fx.openssl("openssl crl -inform DER -in built.crl -CAfile ca.pem -noout -text");
  EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
  EXPECT_NE(out.find("Serial Number: 05"), std::string::npos) << out;
  EXPECT_NE(out.find("Serial Number: 80"), std::string::npos) << out;
  const Bytes pub = fx.public_key();
  EXPECT_EQ(C_VerifyCRLSignature(crl, pub.data(), static_cast<unsigned int>(pub.size())), 0);
  EXPECT_EQ(C_FindRevokedSerial(crl, s2, 2, nullptr), 0);
  C_DestroyCRLObject(&crl);
  C_DestroyCertObject(&cacert);
}

}  // namespace
