#include "platform/ss_mem.h"

#include <cstdint>
#include <cstdlib>

extern "C" {

void* ss_mem_alc(size_t size) {
  // malloc(0) may legally give null, which callers would read as "no memory".
  return std::malloc(size == 0 ? 1 : size);
}

void* ss_mem_cal(size_t count, size_t size) {
  if (count == 0 || size == 0) return std::calloc(1, 1);
  if (count > SIZE_MAX / size) return nullptr;  // count*size would wrap
  return std::calloc(count, size);
}

void* ss_mem_ral(void* block, size_t size) {
  // realloc(p, 0) frees p on glibc; a caller that then frees its pointer again
  // would free twice, so a zero size is refused and the block kept.
  if (size == 0) return nullptr;
  return std::realloc(block, size);
}

void ss_mem_fre(void* block) { std::free(block); }

}  // extern "C"
