/* Directory client memory: every allocation of the directory client goes
 * through these four functions. With a complete memory group in the caller's
 * callback table the callbacks serve; otherwise the core allocator does, with
 * sizes rounded up to a multiple of 8. A null context means the process record. */
#ifndef QELZT_DIRCLIENT_RUNTIME_GSLU_MEMORY_H
#define QELZT_DIRCLIENT_RUNTIME_GSLU_MEMORY_H

#include <stdint.h>

#include "dirclient/runtime/gslu_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Null for a size of 0 or when no memory can be had. */
void *gslumMalloc(GSLUCTX *ctx, uint32_t size);
/* Zeroed; null for a count or size of 0, or when count*size overflows. */
void *gslumcCalloc(GSLUCTX *ctx, uint32_t count, uint32_t size);
/* old_size is what the caller knows of the old block (passed to a callback). */
void *gslumRealloc(GSLUCTX *ctx, uint32_t new_size, void *old, uint32_t old_size);
/* 0 released; 3 for a null pointer; with callbacks, the free callback's result. */
int gslumFree(GSLUCTX *ctx, void *ptr);
/* Zeroed allocation from the core heap, never through callbacks. */
void *gslumLmmCalloc(GSLUCTX *ctx, uint32_t count, uint32_t size);

/* Vector form handed to the security context: status 24 reports an
 * allocation that gave null. */
void *gslumNzMalloc(void *ctx, uint32_t size, uint32_t *status);
void *gslumNzRealloc(void *ctx, void *old, uint32_t new_size, uint32_t *status);
uint32_t gslumNzFree(void *ctx, void **ptr);

#ifdef __cplusplus
}
#endif

#endif
