// Descriptor groups and single waits over poll(2); the caller's select
// callback when its socket group is complete.
#include "dirclient/runtime/sgslu_group.h"

#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>
#include <thread>
#include <vector>

#include "dirclient/runtime/gslu_context_record.h"
#include "dirclient/runtime/gslu_memory.h"
#include "dirclient/runtime/gslu_status.h"
#include "dirclient/runtime/gslu_trace.h"

namespace {

const GsluCallbackTable *socket_callbacks(GSLUCTX *ctx) {
  const GsluCallbackTable *t = ctx ? ctx->callbacks : nullptr;
  return gsluSocketGroupComplete(t) ? t : nullptr;
}

// poll(2) takes an int time-out; -1 waits without limit.
int poll_timeout(uint32_t ms, bool zero_waits_forever) {
  if (ms == 0) return zero_waits_forever ? -1 : 0;
  return ms > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(ms);
}

// Runs poll and maps its outcome: >0 ready count, 0 time-out, -4 interrupted,
// -11 would block, -12 bad address, -22 anything else.
int do_poll(pollfd *fds, nfds_t n, int timeout) {
  int rc = ::poll(fds, n, timeout);
  if (rc >= 0) return rc;
  switch (errno) {
    case EINTR:
      return -4;
    case EAGAIN:
      return -11;
    case EFAULT:
      return -12;
    default:
      return -22;
  }
}

// The poll time-out of a select-style wait: 0 waits without limit, and no
// wait is longer than a select takes (2147483 ms).
int select_timeout(uint32_t ms) {
  constexpr uint32_t kMaxMs = 2147483U;
  return ms == 0 ? -1 : static_cast<int>(std::min(ms, kMaxMs));
}

std::unique_ptr<GsluFdSet> single_set(int sd) {
  auto set = std::make_unique<GsluFdSet>();
  set->count = 1;
  set->fds[0] = static_cast<uint64_t>(sd);
  return set;
}

// One descriptor, readable (POLLIN) or writable (POLLOUT), retrying
// interruptions up to ten times in a row.
int wait_one(GSLUCTX *ctx, int sd, uint32_t timeout_ms, short events) {
  for (int retries = 0;;) {
    pollfd p{sd, events, 0};
    int rc = do_poll(&p, 1, poll_timeout(timeout_ms, false));
    if (rc > 0) return (p.revents & POLLNVAL) ? SGSLU_WAIT_ERROR : SGSLU_WAIT_READY;
    if (rc == 0) return SGSLU_WAIT_TIMEOUT;
    if (rc == -11 || rc == -4) {
      if (++retries >= 10) {
        gslutTraceCtx(ctx, GSLU_TRC_TRANSPORT, events == POLLIN ? "sgslufReadEnabled_exit : retryCount execeeded \n"
                                                               : "sgslufWriteEnabled : retryCount execeeded \n",
                      GSLU_TYPE_END);
        return SGSLU_WAIT_TIMEOUT;
      }
      continue;
    }
    int32_t e = rc;
    gslutTraceCtx(ctx, GSLU_TRC_ERROR,
                  events == POLLIN ? "sgslufReadEnabled_exit: Select call returned OS error = %d \n"
                                   : "sgslufWriteEnabled: Select call returned OS error = %d \n",
                  GSLU_TYPE_INT, &e, GSLU_TYPE_END);
    return SGSLU_WAIT_ERROR;
  }
}

int wait_endpoint(GSLUCTX *ctx, const CommEndpoint *ep, uint32_t timeout_ms, bool readable) {
  if (!ep || ep->state != GSLU_EP_OPEN) return SGSLU_WAIT_ERROR;
  ctx = gslu::resolve(ctx);
  if (const GsluCallbackTable *t = socket_callbacks(ctx)) {
    auto set = single_set(ep->sd);
    GsluTimeval tv{static_cast<int32_t>(timeout_ms / 1000), static_cast<int32_t>((timeout_ms % 1000) * 1000)};
    int rc = readable ? t->select(ctx, ctx->cookie, ep->sd + 1, set.get(), nullptr, nullptr, &tv)
                      : t->select(ctx, ctx->cookie, ep->sd + 1, nullptr, set.get(), nullptr, &tv);
    if (rc < 0) return SGSLU_WAIT_ERROR;
    return rc == 0 ? SGSLU_WAIT_TIMEOUT : SGSLU_WAIT_READY;
  }
  return readable ? sgslufReadEnabled_exit(ctx, ep->sd, timeout_ms) : sgslufWriteEnabled(ctx, ep->sd, timeout_ms);
}

bool in_set(const DescriptorGroup *g, int sd) {
  for (uint32_t i = 0; i < g->count; ++i)
    if (g->fds[i] == sd) return true;
  return false;
}

// One poll of a group's members (poll's time-out: -1 without limit, 0 only
// checks).
int poll_group(DescriptorGroup *g, int timeout) {
  // A session waits on a handful of connections: their records fit on the
  // stack, so a wait (one per answer a caller waits for) costs no
  // allocation, where a select set of every possible descriptor would be
  // made and cleared each time.
  constexpr uint32_t kOnStack = 16;
  pollfd near[kOnStack];
  std::vector<pollfd> far;
  pollfd *fds = near;
  if (g->count > kOnStack) {
    far.resize(g->count);
    fds = far.data();
  }
  for (uint32_t i = 0; i < g->count; ++i) fds[i] = pollfd{g->fds[i], POLLIN, 0};
  const uint32_t polled = g->count;
  int rc = do_poll(fds, polled, timeout);
  if (rc > 0) {
    // As select: only the ready descriptors stay, and they are the count;
    // hang-ups and errors count as readable so the reader sees them.
    uint32_t n = 0;
    for (uint32_t i = 0; i < polled; ++i)
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) g->fds[n++] = fds[i].fd;
    if (n == 0) return SGSLU_WAIT_TIMEOUT;
    g->count = n;
    g->ready = static_cast<int>(n);
    return SGSLU_WAIT_READY;
  }
  if (rc == 0 || rc == -4 || rc == -11) return SGSLU_WAIT_TIMEOUT;
  return SGSLU_WAIT_ERROR;
}

}  // namespace

extern "C" {

uint32_t sgslufMaxDescriptors(void) { return SGSLU_GROUP_MAX; }

int sgslufsgiGroupInit(GSLUCTX *ctx, DescriptorGroup **out, int32_t configured_max) {
  if (!out) {
    gslutTraceCtx(ctx, GSLU_TRC_ERROR, "sgslufsgiGroupInit: Null parameter passed\n", GSLU_TYPE_END);
    return 2;
  }
  *out = nullptr;
  auto *g = static_cast<DescriptorGroup *>(gslumcCalloc(ctx, 1, sizeof(DescriptorGroup)));
  if (!g) {
    gslutTraceCtx(ctx, GSLU_TRC_ERROR, "sgslufsgiGroupInit: Memory allocation failed \n", GSLU_TYPE_END);
    return 2;
  }
  if (configured_max > static_cast<int32_t>(SGSLU_GROUP_MAX)) {
    int32_t asked = configured_max, sys = SGSLU_GROUP_MAX;
    gslutTraceCtx(ctx, GSLU_TRC_ERROR, "sgslufsgiGroupInit: Configured maxConns=%d exceeds system Max Fd=%d\n",
                  GSLU_TYPE_INT, &asked, GSLU_TYPE_INT, &sys, GSLU_TYPE_END);
    gslutTraceCtx(ctx, GSLU_TRC_ERROR, "sgslufsgiGroupInit: Using system Max Fd=%d\n", GSLU_TYPE_INT, &sys,
                  GSLU_TYPE_END);
  }
  g->limit = SGSLU_GROUP_MAX;
  sgslunGroupClear(ctx, g);
  *out = g;
  return 0;
}

int sgslufGroupFree(GSLUCTX *ctx, DescriptorGroup **group) {
  if (!group || !*group) return 0;
  gslumFree(ctx, *group);
  *group = nullptr;
  return 0;
}

void sgslunGroupCopy(DescriptorGroup *to, const DescriptorGroup *from) {
  if (!to || !from || to == from) return;
  to->mode = from->mode;
  to->count = from->count;
  std::memcpy(to->fds, from->fds, sizeof(int32_t) * from->count);
  to->members = from->members;
  to->ready = from->ready;
  to->highest = from->highest;
  to->timeout_sec = from->timeout_sec;
  to->timeout_usec = from->timeout_usec;
  to->limit = from->limit;
}

void sgslufGroupAdd(GSLUCTX *, DescriptorGroup *g, const CommEndpoint *ep) {
  if (!g || !ep || ep->state != GSLU_EP_OPEN) return;
  if (g->limit == 0) g->limit = SGSLU_GROUP_MAX;
  if (!in_set(g, ep->sd) && g->count < SGSLU_GROUP_MAX && g->count < g->limit) g->fds[g->count++] = ep->sd;
  g->members++;
  if (ep->sd > g->highest) g->highest = ep->sd;
}

void sgslufGroupRemove(GSLUCTX *, DescriptorGroup *g, const CommEndpoint *ep) {
  if (!g || !ep || ep->state != GSLU_EP_OPEN) return;
  for (uint32_t i = 0; i < g->count; ++i) {
    if (g->fds[i] == ep->sd) {
      std::memmove(&g->fds[i], &g->fds[i + 1], sizeof(int32_t) * (g->count - i - 1));
      g->count--;
      break;
    }
  }
  g->members--;
}

void sgslufGroupClear(GSLUCTX *, DescriptorGroup *g) {
  if (!g) return;
  g->mode = 0;
  g->count = 0;
  g->members = 0;
  g->highest = 0;
  g->ready = 0;
  g->timeout_sec = 0;
  g->timeout_usec = 10;
}

int sgslufGroupIsSet(GSLUCTX *, const DescriptorGroup *g, const CommEndpoint *ep) {
  if (!g || !ep || ep->state != GSLU_EP_OPEN || g->mode != 0) return 0;
  return in_set(g, ep->sd) ? 1 : 0;
}

int sgslunpGroupPoll(GSLUCTX *ctx, DescriptorGroup *g, uint32_t timeout_ms) {
  ctx = gslu::resolve(ctx);
  if (!g) {
    gslutTraceCtx(ctx, GSLU_TRC_ERROR, "sgslunpGroupPoll: Bad parameters passed\n", GSLU_TYPE_END);
    return 3;
  }
  g->mode = 0;
  g->timeout_sec = timeout_ms / 1000;
  g->timeout_usec = (timeout_ms % 1000) * 1000;
  if (const GsluCallbackTable *t = socket_callbacks(ctx)) {
    auto set = std::make_unique<GsluFdSet>();
    set->count = g->count;
    for (uint32_t i = 0; i < g->count; ++i) set->fds[i] = static_cast<uint64_t>(g->fds[i]);
    GsluTimeval tv{static_cast<int32_t>(g->timeout_sec), static_cast<int32_t>(g->timeout_usec)};
    int rc = t->select(ctx, ctx->cookie, g->highest + 1, set.get(), nullptr, nullptr, timeout_ms ? &tv : nullptr);
    if (rc > 0) {
      // The callback leaves only the ready descriptors in its set.
      uint32_t n = set->count < g->count ? set->count : g->count;
      for (uint32_t i = 0; i < n; ++i) g->fds[i] = static_cast<int32_t>(set->fds[i]);
      g->count = n;
      g->ready = rc;
      return SGSLU_WAIT_READY;
    }
    if (rc == 0) return SGSLU_WAIT_TIMEOUT;
    if (rc == -1 && sgslunLastError() == GSLU_SOCK_INTERRUPTED) return SGSLU_WAIT_TIMEOUT;
    int32_t e = rc;
    gslutTraceCtx(ctx, 30, "sgslunpGroupPoll: select() call failed (%d)\n", GSLU_TYPE_INT, &e, GSLU_TYPE_END);
    return SGSLU_WAIT_ERROR;
  }
  return sgslufpGroupPoll(ctx, g, timeout_ms);
}

int sgslufpGroupPoll(GSLUCTX *ctx, DescriptorGroup *g, uint32_t timeout_ms) {
  if (!g) {
    gslutTraceCtx(ctx, GSLU_TRC_ERROR, "sgslunpGroupPoll: Bad parameters passed\n", GSLU_TYPE_END);
    return 3;
  }
  if (g->count == 0) {
    // Nothing to wait on: sleep the time-out, as an empty select does.
    if (timeout_ms) sgsluSleep(nullptr, timeout_ms);
    return SGSLU_WAIT_TIMEOUT;
  }
  return poll_group(g, select_timeout(timeout_ms));
}

int sgslufpGroupCheck(DescriptorGroup *g) {
  if (!g) return 3;
  if (g->count == 0) return SGSLU_WAIT_TIMEOUT;
  return poll_group(g, 0);
}

int sgslufSelect(int nfds, GsluFdSet *rd, GsluFdSet *wr, GsluFdSet *ex, uint32_t timeout_ms) {
  errno = 0;
  GsluFdSet *sets[3] = {rd, wr, ex};
  const short events[3] = {POLLIN, POLLOUT, POLLPRI};
  std::vector<pollfd> fds;
  std::vector<std::pair<int, uint32_t>> where;  // set and index of each pollfd
  if (nfds > 0) {
    for (int s = 0; s < 3; ++s) {
      if (!sets[s]) continue;
      uint32_t n = sets[s]->count < GSLU_FDSET_MAX ? sets[s]->count : GSLU_FDSET_MAX;
      for (uint32_t i = 0; i < n; ++i) {
        fds.push_back(pollfd{static_cast<int>(sets[s]->fds[i]), events[s], 0});
        where.emplace_back(s, i);
      }
    }
  }
  if (fds.empty()) {
    // Nothing to wait on: sleep the time-out, as an empty select does.
    if (timeout_ms) sgsluSleep(nullptr, timeout_ms);
    return 0;
  }
  int rc = do_poll(fds.data(), fds.size(), select_timeout(timeout_ms));
  if (rc < 0) return rc == -22 && errno == EBADF ? -9 : rc;
  if (rc == 0) {
    for (GsluFdSet *set : sets)
      if (set) set->count = 0;
    return 0;
  }
  // As select: each set keeps only its ready descriptors, and the answer
  // counts a descriptor once per set it is ready in. Hang-ups and errors
  // count as readable and writable so the caller sees them.
  uint32_t kept[3] = {0, 0, 0};
  int ready = 0;
  for (size_t k = 0; k < fds.size(); ++k) {
    int s = where[k].first;
    short want = s == 0 ? (POLLIN | POLLHUP | POLLERR | POLLNVAL)
                        : s == 1 ? (POLLOUT | POLLHUP | POLLERR | POLLNVAL) : POLLPRI;
    if (fds[k].revents & want) {
      sets[s]->fds[kept[s]++] = sets[s]->fds[where[k].second];
      ++ready;
    }
  }
  for (int s = 0; s < 3; ++s)
    if (sets[s]) sets[s]->count = kept[s];
  return ready;
}

void sgslunGroupAdd(GSLUCTX *ctx, DescriptorGroup *g, const CommEndpoint *ep) {
  if (g) g->mode = 0;
  sgslufGroupAdd(ctx, g, ep);
}

void sgslunGroupRemove(GSLUCTX *ctx, DescriptorGroup *g, const CommEndpoint *ep) {
  if (g) g->mode = 0;
  sgslufGroupRemove(ctx, g, ep);
}

void sgslunGroupClear(GSLUCTX *ctx, DescriptorGroup *g) {
  if (g) g->mode = 0;
  sgslufGroupClear(ctx, g);
}

int sgslunGroupIsSet(GSLUCTX *ctx, const DescriptorGroup *g, const CommEndpoint *ep) {
  return sgslufGroupIsSet(ctx, g, ep);
}

int sgslunWaitReadable(GSLUCTX *ctx, const CommEndpoint *ep, uint32_t timeout_ms) {
  return wait_endpoint(ctx, ep, timeout_ms, true);
}

int sgslunWaitWritable(GSLUCTX *ctx, const CommEndpoint *ep, uint32_t timeout_ms) {
  return wait_endpoint(ctx, ep, timeout_ms, false);
}

int sgslufReadEnabled_exit(GSLUCTX *ctx, int sd, uint32_t timeout_ms) {
  return wait_one(ctx, sd, timeout_ms, POLLIN);
}

int sgslufWriteEnabled(GSLUCTX *ctx, int sd, uint32_t timeout_ms) {
  return wait_one(ctx, sd, timeout_ms, POLLOUT);
}

uint32_t sgslunTimevalToMs(GSLUCTX *, const GsluTimeval *tv) {
  if (!tv) return 0;
  return static_cast<uint32_t>(tv->sec) * 1000U + static_cast<uint32_t>(tv->usec) / 1000U;
}

int sgsluSleep(GSLUCTX *, uint32_t ms) {
  if (ms == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}

int sgslufMakeTempName(char *name_template) {
  if (!name_template) return -1;
  size_t n = std::strlen(name_template);
  if (n < 6 || std::strcmp(name_template + n - 6, "XXXXXX") != 0) return -1;
  int fd = ::mkstemp(name_template);
  if (fd < 0) return -1;
  ::close(fd);
  return 0;
}

int sgslufRemoveFile(const char *path) { return path && ::unlink(path) == 0 ? 0 : -1; }

int sgslufSetNonBlocking(GSLUCTX *ctx, CommEndpoint *ep) {
  if (!ep) return 2;
  return sgslunSetBlocking(ctx, ep, 1) == 0 ? 0 : 2;
}

}  // extern "C"
