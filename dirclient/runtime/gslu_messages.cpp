#include "dirclient/runtime/gslu_messages.h"

#include <mutex>

#include "dirclient/runtime/gslu_context_record.h"
#include "dirclient/runtime/gslu_message_texts.h"

namespace gslu {

namespace {

// Our texts are registered once per process, whoever opens first.
bool register_texts() {
  static std::once_flag once;
  static int rc = LMS_ENOFAC;
  std::call_once(once, [] {
    auto texts = message_texts();
    rc = lmsregfac("ldap", "ldap", texts.data(), texts.size());
  });
  return rc == LMS_OK;
}

bool open_one(lmshd *h, const lxlang *lang, const std::string &dir) {
  if (lmsaicmt(h, "ldap", "ldap", lang, dir.empty() ? nullptr : dir.c_str()) != LMS_OK) return false;
  lmsacin(h, 2048, 1);
  lmsacbn(h);
  return true;
}

}  // namespace

bool messages_open(GSLUCTX *ctx) {
  if (!ctx || !register_texts()) return false;
  lxhLaToId(".AL32UTF8", 9, &ctx->client_lang, LXH_FALLBACK, nullptr);
  if (!open_one(&ctx->messages, &ctx->client_lang, ctx->message_dir)) return false;
  if (ctx->is_process && !open_one(&ctx->env_messages, &ctx->client_lang, ctx->message_dir)) {
    lmsatrm(&ctx->messages);
    return false;
  }
  return true;
}

void messages_close(GSLUCTX *ctx) {
  if (!ctx) return;
  lmsatrm(&ctx->messages);
  lmsatrm(&ctx->env_messages);
}

bool messages_live(const lmshd &h) { return h.live && h.facility; }

}  // namespace gslu
