#include "dirclient/runtime/gslu_security_ctx.h"

namespace gslu {

void *start_security_context(GSLUCTX *) { return nullptr; }

void stop_security_context(void *) {}

}  // namespace gslu
