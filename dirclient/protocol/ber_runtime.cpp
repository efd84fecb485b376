// The codec's road to the directory client runtime.
#include "dirclient/protocol/ber_runtime.h"

#include <cstdlib>
#include <cstring>

namespace qelzt::ber {

void *memAlloc(GSLUCTX *, size_t size) { return size ? std::malloc(size) : nullptr; }
void *memCalloc(GSLUCTX *, size_t size) { return size ? std::calloc(1, size) : nullptr; }
void *memRealloc(GSLUCTX *, void *old, size_t, size_t new_size) {
  return new_size ? std::realloc(old, new_size) : nullptr;
}
void memFree(GSLUCTX *, void *block) { std::free(block); }

void trace(GSLUCTX *, uint32_t, const char *) {}
bool packetTraceOn() { return false; }
void hexDump(GSLUCTX *, const unsigned char *, size_t) {}
size_t textLength(GSLUCTX *, const char *text) { return std::strlen(text); }
GSLUCTX *resolve(ClientCtx *) { return nullptr; }

}  // namespace qelzt::ber
