// Helpers shared by the user-info record files.
#ifndef QELZT_SECURITY_PKI_NZDU_INTERNAL_H
#define QELZT_SECURITY_PKI_NZDU_INTERNAL_H

#include <string>

#include "security/pki/nzdu_userinfo.h"

namespace qelzt::pki {

// Name of a kind in the attribute-kind table; null when it has none.
const char *kind_name(uint32_t kind);
// Kind of a name (any case, whole length); 0 when none.
uint32_t kind_of_name(const char *name, size_t len);
// Appends "," (unless text is empty), name, "=" and the value, the value in
// double quotes when it holds "," or ";".
void cat_attr(std::string &text, const char *name, const char *value, size_t len);
// A NUL-terminated copy in a block of the context's allocator.
char *dup_text(nzctx *ctx, const char *p, size_t n, uint32_t *status);
// Stores text into an empty counted string (terminated; {null, 0} when empty).
uint32_t set_nzstr(nzctx *ctx, nzstr *dst, const std::string &text);

}  // namespace qelzt::pki

#endif
