#include "dirclient/runtime/gslu_nzmem.h"

#include "dirclient/runtime/gslu_memory.h"

extern "C" int gslumGetNzMemFuncs(GSLUCTX *ctx, nzMemFuncs *funcs) {
  if (!funcs) return 24;
  funcs->allocate = gslumNzMalloc;
  funcs->reallocate = gslumNzRealloc;
  funcs->free = gslumNzFree;
  funcs->cookie = ctx;
  return 0;
}
