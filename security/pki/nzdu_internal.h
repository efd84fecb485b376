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
// A zeroed array of count entries from the context's allocator; null with
// NZERROR_OK in *status for none, null with the failure otherwise.
nzduAttr *alloc_entries(nzctx *ctx, uint32_t count, uint32_t *status);
// Gives the first filled entries to ui when st is NZERROR_OK; otherwise frees
// them with their values. Returns st.
uint32_t settle_entries(nzctx *ctx, nzduUserInfo *ui, nzduAttr *entries, uint32_t filled, uint32_t st);

}  // namespace qelzt::pki

#endif
