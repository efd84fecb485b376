// The bounded check without sleeping before a group wait, and how its bound
// follows the answers of a connection.
#include "dirclient/runtime/sgslu_spin.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "dirclient/runtime/gslu_context_record.h"

namespace {

constexpr uint64_t kMaxSpinNs = SGSLU_SPIN_MAX_US * 1000ULL;
// More members than this are left to the sleeping wait: a check of a
// large group costs more than the wake-up it saves.
constexpr uint32_t kMaxSpunMembers = 16;

uint64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ULL + static_cast<uint64_t>(t.tv_nsec);
}

// Spinning only pays while the server (or whoever answers) can run at the
// same time, on another processor this process may use; and many threads
// spinning at once would take the processors from it. So at most half of
// the other processors spin at a time, and none with a single one.
uint32_t spinners_allowed() {
  static const uint32_t allowed = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    long cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus <= 1) return 0U;
    return static_cast<uint32_t>(cpus - 1 > 2 ? (cpus - 1) / 2 : 1);
  }();
  return allowed;
}

std::atomic<uint32_t> g_spinning{0};

// The members are checked without sleeping until one is readable or the
// bound has passed; a failing check leaves the rest to the sleeping wait,
// which reports the error.
bool spin(DescriptorGroup* g, uint64_t bound_ns, uint64_t start) {
  for (;;) {
    const int rc = sgslufpGroupCheck(g);
    if (rc == SGSLU_WAIT_READY) return true;
    if (rc != SGSLU_WAIT_TIMEOUT || now_ns() - start >= bound_ns) return false;
  }
}

}  // namespace

extern "C" int sgslunpGroupPollSpun(GSLUCTX* ctx, DescriptorGroup* g, uint32_t timeout_ms, SgsluSpinState* state) {
  GSLUCTX* resolved = gslu::resolve(ctx);
  if (!g || !state || g->count == 0 || g->count > kMaxSpunMembers || spinners_allowed() == 0 ||
      gsluSocketGroupComplete(resolved ? resolved->callbacks : nullptr))
    return sgslunpGroupPoll(ctx, g, timeout_ms);
  const uint64_t start = now_ns();
  const uint64_t timeout_ns = static_cast<uint64_t>(timeout_ms) * 1000000ULL;
  uint64_t bound = state->slow_answers >= SGSLU_SPIN_SLOW_CAP ? 0 : kMaxSpinNs >> state->slow_answers;
  if (timeout_ms && bound > timeout_ns) bound = timeout_ns;
  if (bound > 0 && sgsluSpinSlotTake()) {
    const bool ready = spin(g, bound, start);
    sgsluSpinSlotGive();
    if (ready) {
      state->slow_answers = 0;
      return SGSLU_WAIT_READY;
    }
  }
  // The sleeping wait gets what is left of the time-out, at least 1 ms as
  // any wait of the group.
  uint32_t left = timeout_ms;
  if (timeout_ms) {
    const uint64_t spent = now_ns() - start;
    const uint64_t rest = spent >= timeout_ns ? 0 : timeout_ns - spent;
    left = static_cast<uint32_t>((rest + 999999ULL) / 1000000ULL);
    if (left == 0) left = 1;
  }
  const int rc = sgslunpGroupPoll(ctx, g, left);
  // An answer the full bound would have caught keeps the bound; anything
  // later (or no answer) halves it.
  if (rc == SGSLU_WAIT_READY && now_ns() - start <= kMaxSpinNs)
    state->slow_answers = 0;
  else if (state->slow_answers < SGSLU_SPIN_SLOW_CAP)
    ++state->slow_answers;
  return rc;
}

extern "C" uint32_t sgsluSpinnersAllowed(void) { return spinners_allowed(); }

extern "C" int sgsluSpinSlotTake(void) {
  const uint32_t allowed = spinners_allowed();
  uint32_t n = g_spinning.load(std::memory_order_relaxed);
  do {
    if (n >= allowed) return 0;
  } while (!g_spinning.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
  return 1;
}

extern "C" void sgsluSpinSlotGive(void) { g_spinning.fetch_sub(1, std::memory_order_relaxed); }
