// The renderers build their text in a std::string; the C entry points copy
// it into the caller's buffer only when it fits whole.
#ifndef QELZT_SECURITY_PKI_NZBED_RENDER_INTERNAL_H
#define QELZT_SECURITY_PKI_NZBED_RENDER_INTERNAL_H

#include <cstdint>
#include <string>
#include <vector>

#include "security/pki/nzbed_render.h"

namespace qelzt::pki {

// Appends the short name or dotted OID; 28788 for a malformed OID.
uint32_t oid_attr_name(const uint8_t *oid, uint32_t len, std::string &out);
// Arcs of an OID (first two split as in X.690); 28788 when malformed.
uint32_t oid_arcs(const uint8_t *oid, uint32_t len, std::vector<uint64_t> &arcs);

uint32_t render_name(TK_NAME_OBJ name, std::string &out);
uint32_t render_extensions(TK_EXTENSIONS_OBJ exts, std::string &out);

// Appends text to the caller's buffer if it fits whole (with its NUL).
uint32_t put_text(nzbedText *out, const std::string &text);

}  // namespace qelzt::pki

#endif
