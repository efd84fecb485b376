// The text-buffer size shared by the renderers and the name records: a
// process-wide mark that only grows, so buffers sized by it fit the largest
// text seen so far.
#include <atomic>

#include "security/pki/nzbed_render.h"

namespace {
std::atomic<uint32_t> g_mark{4096};
}

extern "C" uint32_t nzbedbs_buffer_size(nzctx * /*ctx*/, uint32_t n) {
  const uint32_t want = n > UINT32_MAX - 1024 ? UINT32_MAX : n + 1024;
  uint32_t seen = g_mark.load(std::memory_order_relaxed);
  while (seen < want && !g_mark.compare_exchange_weak(seen, want, std::memory_order_relaxed)) {
  }
  return seen > want ? seen : want;
}
