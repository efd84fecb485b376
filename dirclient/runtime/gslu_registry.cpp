#include "dirclient/runtime/gslu_registry.h"

#include <atomic>

namespace gslu {

namespace {
std::atomic<GSLUCTX *> g_published{nullptr};
}

GSLUCTX *registry_lookup() { return g_published.load(std::memory_order_acquire); }

bool registry_save(GSLUCTX *ctx) {
  g_published.store(ctx, std::memory_order_release);
  return true;
}

void registry_remove(GSLUCTX *ctx) {
  GSLUCTX *expected = ctx;
  g_published.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

}  // namespace gslu
