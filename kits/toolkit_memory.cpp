#include "kits/toolkit_memory.h"

#include <cstdlib>

extern "C" void *T_malloc(size_t size) {
  if (size == 0) return nullptr;
  return std::calloc(1, size);
}

extern "C" void T_free(void *block) { std::free(block); }
