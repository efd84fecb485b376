/* The toolkits' own allocator. Values handed between the toolkit and the
 * handler sets registered with it (extension values, their parts) are
 * allocated and freed with these, never mixed with other allocators. */
#ifndef QELZT_KITS_TOOLKIT_MEMORY_H
#define QELZT_KITS_TOOLKIT_MEMORY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A zero-filled block of size bytes, or null (also for size 0). */
void *T_malloc(size_t size);
/* Frees a block of T_malloc; null is ignored. */
void T_free(void *block);

#ifdef __cplusplus
}
#endif

#endif
