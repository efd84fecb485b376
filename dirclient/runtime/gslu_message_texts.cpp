// Texts of the "ldap" message facility: one per LDAP result code, per local
// code of the client, per SSL set-up failure, the two formats of the error
// printer, and message 9999 for a code that has no text of its own.
#include "dirclient/runtime/gslu_message_texts.h"

namespace gslu {

namespace {

constexpr lmsmsg kTexts[] = {
    {0, "Success"},
    {1, "Operations error"},
    {2, "Protocol error"},
    {3, "Time limit exceeded"},
    {4, "Size limit exceeded"},
    {5, "Compare false"},
    {6, "Compare true"},
    {7, "Authentication method not supported"},
    {8, "Stronger authentication required"},
    {9, "Partial results and referral received"},
    {10, "Referral"},
    {11, "Administrative limit exceeded"},
    {12, "Critical extension is unavailable"},
    {13, "Confidentiality required"},
    {14, "SASL bind in progress"},
    {16, "No such attribute"},
    {17, "Undefined attribute type"},
    {18, "Inappropriate matching"},
    {19, "Constraint violation"},
    {20, "Type or value exists"},
    {21, "Invalid syntax"},
    {32, "No such object"},
    {33, "Alias problem"},
    {34, "Invalid DN syntax"},
    {35, "Object is a leaf"},
    {36, "Alias dereferencing problem"},
    {48, "Inappropriate authentication"},
    {49, "Invalid credentials"},
    {50, "Insufficient access"},
    {51, "DSA is busy"},
    {52, "DSA is unavailable"},
    {53, "DSA is unwilling to perform"},
    {54, "Loop detected"},
    {60, "Sort control missing"},
    {61, "Index range error"},
    {64, "Naming violation"},
    {65, "Object class violation"},
    {66, "Operation not allowed on a non-leaf entry"},
    {67, "Operation not allowed on the RDN"},
    {68, "Entry already exists"},
    {69, "Cannot modify the object class"},
    {70, "Results too large"},
    {71, "Operation affects multiple DSAs"},
    {80, "Unknown error"},
    {81, "Cannot contact the directory server"},
    {82, "Local error"},
    {83, "Encoding error"},
    {84, "Decoding error"},
    {85, "Timed out"},
    {86, "Unknown authentication method"},
    {87, "Bad search filter"},
    {88, "User cancelled the operation"},
    {89, "Bad parameter to a directory routine"},
    {90, "Out of memory"},
    {91, "Cannot connect to the directory server"},
    {92, "Not supported by this client"},
    {93, "Control not found"},
    {94, "No results returned"},
    {95, "More results to return"},
    {96, "Client detected a loop"},
    {97, "Referral hop limit exceeded"},
    {550, "Cannot set up the SSL environment"},
    {551, "Cannot configure the SSL context"},
    {552, "Cannot open the wallet"},
    {553, "Cannot create the SSL connection"},
    {554, "SSL handshake failed"},
    {555, "The peer's SSL credential is missing or not acceptable"},
    {2105, "%s: matched: %s\n"},
    {2106, "%s: additional info: %s\n"},
    {9999, "Unknown error code"},
};

}  // namespace

std::span<const lmsmsg> message_texts() { return kTexts; }

const char *message_text(uint32_t number) {
  for (const auto &m : kTexts)
    if (m.number == number) return m.text;
  return nullptr;
}

}  // namespace gslu
