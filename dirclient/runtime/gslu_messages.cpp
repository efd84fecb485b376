#include "dirclient/runtime/gslu_messages.h"

#include "dirclient/runtime/gslu_context_record.h"

namespace gslu {

bool messages_open(GSLUCTX *ctx) {
  if (!ctx) return false;
  ctx->messages_open = true;
  ctx->env_messages_open = ctx->is_process;
  return true;
}

void messages_close(GSLUCTX *ctx) {
  if (!ctx) return;
  ctx->messages_open = false;
  ctx->env_messages_open = false;
}

}  // namespace gslu
