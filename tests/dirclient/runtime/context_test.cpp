// Process record, client handles and the caller's callback table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dirclient/runtime/gslu_context.h"
#include "dirclient/runtime/gslu_memory.h"
#include "dirclient/runtime/gslu_trace.h"

namespace {

// Records what the callbacks saw; serves memory from malloc.
struct Recorder {
  std::vector<uint32_t> alloc_sizes;
  int frees = 0;
  std::vector<std::pair<uint32_t, std::string>> lines;
};

Recorder *rec(void *cookie) { return static_cast<Recorder *>(cookie); }

void *cb_alloc(GSLUCTX *, void *cookie, uint32_t size) {
  rec(cookie)->alloc_sizes.push_back(size);
  return std::malloc(size);
}
void *cb_calloc(GSLUCTX *, void *cookie, uint32_t count, uint32_t size) {
  rec(cookie)->alloc_sizes.push_back(count * size);
  return std::calloc(count, size);
}
void *cb_realloc(GSLUCTX *, void *cookie, uint32_t new_size, void *old, uint32_t) {
  rec(cookie)->alloc_sizes.push_back(new_size);
  return std::realloc(old, new_size);
}
int cb_free(GSLUCTX *, void *cookie, void *p) {
  rec(cookie)->frees++;
  std::free(p);
  return 42;  // handed back to the caller of gslumFree
}
int cb_trace(GSLUCTX *, void *cookie, uint32_t level, const char *line) {
  rec(cookie)->lines.emplace_back(level, line);
  return 7;
}

GsluCallbackTable full_table() {
  GsluCallbackTable t{};
  t.alloc = cb_alloc;
  t.calloc = cb_calloc;
  t.realloc = cb_realloc;
  t.free = cb_free;
  t.trace = cb_trace;
  return t;
}

TEST(ProcessContext, BuilderUsesItsSlotOtherThreadsTheRegistry) {
  GSLUCTX *mine = gsluGetCtx();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(gslutlsGetCtx(), mine);  // the builder's slot is filled
  EXPECT_EQ(gsluGetCtx(), mine);

  GSLUCTX *seen[4] = {};
  GSLUCTX *slot_before[4] = {};
  GSLUCTX *slot_after[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      slot_before[i] = gslutlsGetCtx();
      seen[i] = gsluGetCtx();
      slot_after[i] = gslutlsGetCtx();
    });
  for (auto &t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i], mine);
    EXPECT_EQ(slot_before[i], nullptr);
    EXPECT_EQ(slot_after[i], nullptr);  // found through the registry, not cached
  }
  GSLUCTX *again = nullptr;
  EXPECT_EQ(gsluInitCtx(&again), 0);
  EXPECT_EQ(again, mine);
  EXPECT_EQ(gsluInitCtx(nullptr), 1);
}

TEST(ProcessContext, ValueSlots) {
  int a = 0, b = 0;
  EXPECT_EQ(gsluSetSlot(nullptr, 0, &a), 0);
  EXPECT_EQ(gsluSetSlot(nullptr, 1, &b), 0);
  EXPECT_EQ(gsluSetSlot(nullptr, 2, &a), 3);
  EXPECT_EQ(gsluSetSlot(nullptr, -1, &a), 3);
  EXPECT_EQ(gsluGetSlot(nullptr, 0), &a);
  EXPECT_EQ(gsluGetSlot(nullptr, 1), &b);
  gsluSetSlot(nullptr, 0, nullptr);
  gsluSetSlot(nullptr, 1, nullptr);
}

TEST(ClientHandle, CompleteTableSeesAllocationsAndTraceLines) {
  ClientCtx *h = nullptr;
  ASSERT_EQ(gslucCreateClientCtx(&h), 0);
  ASSERT_NE(h, nullptr);
  GSLUCTX *copy = gslucGetCtx(h);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, gsluGetCtx());  // its own private copy

  Recorder r;
  GsluCallbackTable t = full_table();
  GsluCallbacks cbs{&t, &r};
  EXPECT_EQ(gslucSetupClientCtx(h, 1, &cbs, nullptr), 0);
  GSLUCTX *ctx = gslucGetCtx(h);
  ASSERT_EQ(ctx, copy);

  void *p = gslumMalloc(ctx, 13);
  ASSERT_NE(p, nullptr);
  void *q = gslumcCalloc(ctx, 3, 5);
  ASSERT_NE(q, nullptr);
  p = gslumRealloc(ctx, 40, p, 13);
  EXPECT_EQ(gslumFree(ctx, p), 42);
  EXPECT_EQ(gslumFree(ctx, q), 42);
  EXPECT_EQ(gslumFree(ctx, nullptr), 3);  // calls nothing
  EXPECT_EQ(r.alloc_sizes, (std::vector<uint32_t>{13, 15, 40}));  // callbacks see sizes as asked
  EXPECT_EQ(r.frees, 2);
  EXPECT_EQ(gslumMalloc(ctx, 0), nullptr);
  EXPECT_EQ(gslumcCalloc(ctx, 0, 4), nullptr);
  EXPECT_EQ(r.alloc_sizes.size(), 3u);

  int code = 81;
  EXPECT_EQ(gslutTraceCtx(ctx, GSLU_TRC_ERROR, "failed with %d: %s\n", GSLU_TYPE_INT, &code, GSLU_TYPE_TEXT,
                          "server down", GSLU_TYPE_END),
            7);
  EXPECT_EQ(gslutTraceCtx(ctx, GSLU_TRC_TRANSPORT, "dropped %d\n", GSLU_TYPE_INT, &code, GSLU_TYPE_END), 0);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0].first, GSLU_TRC_ERROR);
  EXPECT_EQ(r.lines[0].second, "failed with 81: server down\n");

  // The caller may change its record between calls: the next resolution takes it.
  Recorder r2;
  cbs.cookie = &r2;
  ctx = gslucGetCtx(h);
  gslutTraceCtx(ctx, GSLU_TRC_ERROR, "second\n", GSLU_TYPE_END);
  EXPECT_TRUE(r.lines.size() == 1u && r2.lines.size() == 1u);

  EXPECT_EQ(gslucFreeClientCtx(&h), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(gslucFreeClientCtx(nullptr), 89);
}

TEST(ClientHandle, IncompleteMemoryGroupUsesCoreAllocator) {
  ClientCtx *h = nullptr;
  ASSERT_EQ(gslucCreateClientCtx(&h), 0);
  Recorder r;
  GsluCallbackTable t = full_table();
  t.free = nullptr;  // one slot missing: the whole group is ignored
  GsluCallbacks cbs{&t, &r};
  ASSERT_EQ(gslucSetupClientCtx(h, 1, &cbs, nullptr), 0);
  GSLUCTX *ctx = gslucGetCtx(h);
  void *p = gslumMalloc(ctx, 13);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xab, 16);  // the core road rounds 13 up to 16
  p = gslumRealloc(ctx, 100, p, 13);
  EXPECT_EQ(gslumFree(ctx, p), 0);
  EXPECT_TRUE(r.alloc_sizes.empty());
  EXPECT_EQ(gslumMalloc(ctx, UINT32_MAX - 3), nullptr);  // cannot be rounded up without overflow
  EXPECT_EQ(gslucFreeClientCtx(&h), 0);
}

TEST(ClientHandle, SetupModes) {
  ClientCtx *h = nullptr;
  ASSERT_EQ(gslucCreateClientCtx(&h), 0);
  EXPECT_EQ(gslucSetupClientCtx(h, 2, nullptr, nullptr), 89);
  EXPECT_EQ(gslucSetupClientCtx(h, 1, nullptr, nullptr), 89);
  EXPECT_EQ(gslucSetupClientCtx(nullptr, 239, nullptr, nullptr), 89);
  EXPECT_EQ(h->callbacks, nullptr);
  EXPECT_EQ(gslucSetupClientCtx(h, 239, nullptr, nullptr), 0);
  EXPECT_EQ(h->callbacks, nullptr);
  EXPECT_EQ(gslucCheckClientCtx(h), 0);
  EXPECT_EQ(gslucGetCtx(nullptr), gsluGetCtx());

  // A handle with a callbacks record and no copy cannot be worked in.
  Recorder r;
  GsluCallbackTable t = full_table();
  GsluCallbacks cbs{&t, &r};
  ClientCtx bare{&cbs, nullptr};
  EXPECT_EQ(gslucGetCtx(&bare), nullptr);
  EXPECT_EQ(gslucCheckClientCtx(&bare), 89);
  EXPECT_EQ(gslucFreeClientCtx(&h), 0);
}

}  // namespace

namespace {

TEST(ProcessContext, HasASecurityContextOnItsOwnMemory) {
  GSLUCTX *ctx = gsluGetCtx();
  ASSERT_NE(ctx, nullptr);
  EXPECT_NE(gsluCtxNzctx(ctx), nullptr);
  EXPECT_EQ(gsluCtxConnectTimeout(ctx), GSLU_DEFAULT_CONNECT_TIMEOUT);
  EXPECT_EQ(gsluCtxMaxMessageLength(ctx), 64ull * 1024 * 1024);
}

}  // namespace

namespace {

TEST(ProcessContext, TornDownThenRebuiltOnceWhenThreadsRace) {
  GSLUCTX *old = gsluGetCtx();
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(gsluTermCtx(old), 0);
  EXPECT_EQ(gsluCtxState(old), GSLU_STATE_TERMINATED);
  EXPECT_EQ(gslutlsGetCtx(), nullptr);
  gsluAtTerm(old);  // the exit hook of a terminated record does nothing
  EXPECT_EQ(gsluTermCtx(nullptr), 1);

  constexpr int kThreads = 8;
  GSLUCTX *seen[kThreads] = {};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ready++;
      while (ready.load() < kThreads) {
      }
      seen[i] = gsluGetCtx();
    });
  for (auto &t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(seen[i], seen[0]);
  EXPECT_EQ(gsluCtxState(seen[0]), GSLU_STATE_LIVE);
  EXPECT_EQ(gsluGetCtx(), seen[0]);  // this thread finds it through the registry
}

}  // namespace
