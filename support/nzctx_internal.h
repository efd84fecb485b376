// Inner steps of the security context, shared by its start-up and release.
#pragma once

#include <stddef.h>

#include "platform/ldx.h"
#include "platform/lms.h"
#include "platform/lx.h"
#include "platform/slts.h"
#include "support/nzctx.h"

// The platform objects a context owns; nzctxState's handle fields point here.
struct nzctxPlatformObjects {
  lxglo nls;
  lxlang lang_work;
  lxlang lang_env;
  lxlang lang_second;
  ldxctx date;
  bool date_begun;
  sltsky thread_key;
  bool thread_key_made;
  lmshd messages;  // the state's message handle: closed at release, opened by nothing here
};

extern "C" {
// Thread key under which each thread keeps its toolkit holder.
uint32_t nzgblctk_create_thread_key(nzctx* ctx);
// Makes the toolkit context in the holder: 0, 28750, 28771 or a seed status.
uint32_t nzgblccc_create_certc_ctx(nzctx* ctx, nzCertcHolder* holder);
// Run by the thread services when a thread with a holder ends.
void nzgblktd_thread_ctx_destructor(void* holder);
// Releases the calling thread's holder and the thread key.
uint32_t nzgblfcc_free_certc_ctx(nzctx* ctx);
// Finalises the toolkit context in a holder and frees the holder.
void nzgblfh_free_holder(nzCertcHolder* holder);
// Per-thread toolkit holders alive in the process (leak checks).
size_t nzgblnh_live_thread_holders(void);
// Date-library error callback (notification only: the library returns statuses).
void nzctx_ldx_error_handler(void* handler_ctx, int status);
}
