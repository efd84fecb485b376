// The directory client's own security context, started with its memory
// functions when the process record is built.
#pragma once

#include "dirclient/runtime/gslu_context.h"

namespace gslu {
// Null when the security context cannot be started; the record still serves.
void *start_security_context(GSLUCTX *ctx);
void stop_security_context(void *nzctx);
}  // namespace gslu
