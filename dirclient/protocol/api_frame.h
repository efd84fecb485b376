// The entry frames of the programming interface. An extended entry resolves
// its client context (none: it returns at once, without tracing), writes its
// name as a function-entry trace line and calls its worker; a public entry
// writes its own name and calls its extended twin with a null handle.
#pragma once

#include "dirclient/protocol/ldap_trace.h"
#include "dirclient/protocol/ldap_workers.h"

#define QEL_FRAME(name, fail)                      \
  GSLUCTX* frame_ctx_ = gslucGetCtx(hdl);          \
  if (!frame_ctx_) return fail;                    \
  ldapint::ftrace(frame_ctx_, name "\n")

// The same without the entry line, for the entries that write none.
#define QEL_FRAME_QUIET(fail) \
  if (!gslucGetCtx(hdl)) return fail

#define PUB_FRAME(name) ldapint::ftrace(nullptr, name "\n")

namespace ldapint {

// The synchronous entries' tail: waits for the whole answer to the sent
// request id and returns its result code, the answer freed.
inline int wait_for_result(ClientCtx* hdl, LDAP* ld, int id) {
  LDAPMessage* res = nullptr;
  if (qel_ldap_result(hdl, ld, id, LDAP_MSG_ALL, nullptr, &res) == -1) return static_cast<int>(ld->ld_errno);
  return qel_ldap_result2error(hdl, ld, res, 1);
}

}  // namespace ldapint
