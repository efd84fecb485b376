// Timed connects over IPv4 and IPv6, transfers, and descriptor groups on
// loopback listeners.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "dirclient/runtime/gslu_context.h"
#include "dirclient/runtime/sgslu_endpoint.h"
#include "dirclient/runtime/sgslu_group.h"
#include "dirclient/runtime/sgslu_spin.h"

namespace {

// A listening socket on a free loopback port of the family.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  Listener(int family, int backlog) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return;
    } else {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return;
    }
    if (::listen(fd, backlog) != 0) return;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&ss)->sin_port
                                   : reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  int accept_one() const { return ::accept(fd, nullptr, nullptr); }
};

uint32_t loopback4() { return htonl(INADDR_LOOPBACK); }

// A port nothing listens on: bound, then closed again.
uint16_t closed_port() {
  Listener l(AF_INET, 1);
  return l.port;
}

class Endpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = gsluGetCtx();
    ASSERT_NE(ctx_, nullptr);
    saved_timeout_ = gsluCtxConnectTimeout(ctx_);
  }
  void TearDown() override { gsluCtxSetConnectTimeout(ctx_, saved_timeout_); }
  static void drop(CommEndpoint *&ep) {
    sgslunClose(nullptr, ep);
    EXPECT_EQ(sgslunfFree(nullptr, ep), 0);
    ep = nullptr;
  }
  GSLUCTX *ctx_ = nullptr;
  uint32_t saved_timeout_ = 0;
};

TEST_F(Endpoints, TimedConnectOverIpv4AndIpv6CarriesBytes) {
  Listener l4(AF_INET, 4), l6(AF_INET6, 4);
  ASSERT_NE(l4.port, 0);
  ASSERT_NE(l6.port, 0);

  CommEndpoint *ep4 = nullptr;
  uint32_t addr = loopback4();
  ASSERT_EQ(sgslunnNewCtn(nullptr, &ep4, &addr, l4.port, 1, 0, 1), 0);
  EXPECT_EQ(ep4->state, GSLU_EP_OPEN);
  EXPECT_EQ(ep4->port, l4.port);
  EXPECT_STREQ(ep4->addr, "127.0.0.1");
  EXPECT_EQ(ep4->ipv6, 0u);

  CommEndpoint *ep6 = nullptr;
  ASSERT_EQ(sgslun6nNewCtn(nullptr, &ep6, "::1", l6.port, 0, 0, 1), 0);
  EXPECT_STREQ(ep6->addr, "::1");
  EXPECT_EQ(ep6->ipv6, 1u);

  // Both ends carry bytes, and the connect left the socket blocking again.
  for (auto [ep, l] : {std::pair{ep4, &l4}, std::pair{ep6, &l6}}) {
    int peer = l->accept_one();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(sgslunwWrite(nullptr, ep, "hello", 5), 5);
    char buf[8] = {};
    ASSERT_EQ(::recv(peer, buf, sizeof buf, 0), 5);
    EXPECT_STREQ(buf, "hello");
    ASSERT_EQ(::send(peer, "back", 4, 0), 4);
    EXPECT_EQ(sgslunrRead(nullptr, ep, buf, sizeof buf), 4);
    char host[256];
    EXPECT_EQ(sgsluhGetPeerAddr(ep->sd, host, sizeof host), 0);
    EXPECT_STREQ(host, ep->ipv6 ? "::1" : "127.0.0.1");
    EXPECT_EQ(ep->ipv6 ? sgsluhGetPeerHost(ep->sd, host, sizeof host) : sgsluhGetPeerHost6(ep->sd, host, sizeof host),
              2);  // the other family
    ::close(peer);
    EXPECT_EQ(sgslunrRead(nullptr, ep, buf, sizeof buf), -1);  // end of stream
  }
  EXPECT_EQ(sgslunfFree(nullptr, ep4), 3);  // still open: refused, nothing released
  drop(ep4);
  drop(ep6);
}

// The transfers that never wait: on a blocking descriptor they report "would
// block" (-2) at once instead of holding the caller, move what can move, and
// see the end of the stream as the plain calls do.
TEST_F(Endpoints, TransfersThatNeverWaitOnABlockingDescriptor) {
  Listener l(AF_INET, 4);
  CommEndpoint *ep = nullptr;
  uint32_t addr = loopback4();
  ASSERT_EQ(sgslunnNewCtn(nullptr, &ep, &addr, l.port, 1, 0, 1), 0);
  int peer = l.accept_one();
  ASSERT_GE(peer, 0);
  ASSERT_FALSE(::fcntl(ep->sd, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(sgslunCoreSockets(nullptr), 1);

  char buf[16];
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sgslunrReadNow(nullptr, ep, buf, sizeof buf), -2);  // nothing there yet
  ASSERT_EQ(::send(peer, "ping", 4, 0), 4);
  int got = -2;
  while (got == -2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    got = sgslunrReadNow(nullptr, ep, buf, sizeof buf);
  ASSERT_EQ(got, 4);
  EXPECT_EQ(std::string(buf, 4), "ping");

  // A peer that does not read: writes fill the socket and then report -2,
  // never blocking, and the descriptor stays blocking throughout.
  std::vector<char> chunk(65536, 'w');
  int rc = 0;
  size_t sent = 0;
  for (int i = 0; i < 10000 && (rc = sgslunwWriteNow(nullptr, ep, chunk.data(), int32_t(chunk.size()))) > 0; ++i)
    sent += static_cast<size_t>(rc);
  EXPECT_EQ(rc, -2);
  EXPECT_GT(sent, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(::fcntl(ep->sd, F_GETFL) & O_NONBLOCK);

  ::close(peer);
  got = -2;
  while (got == -2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    got = sgslunrReadNow(nullptr, ep, buf, sizeof buf);
  EXPECT_EQ(got, -1);  // end of stream
  EXPECT_EQ(sgslunrReadNow(nullptr, nullptr, buf, sizeof buf), -1);
  EXPECT_EQ(sgslunwWriteNow(nullptr, ep, nullptr, 1), -1);
  drop(ep);
}

TEST_F(Endpoints, ClosedPortFailsAtOnceAndClearsThePointer) {
  uint32_t addr = loopback4();
  for (int timed : {0, 1}) {
    CommEndpoint *ep = reinterpret_cast<CommEndpoint *>(0x1);  // must be cleared
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(sgslunnNewCtn(nullptr, &ep, &addr, closed_port(), 1, 0, timed), 3);
    EXPECT_EQ(ep, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    ep = reinterpret_cast<CommEndpoint *>(0x1);
    EXPECT_EQ(sgslun6nNewCtn(nullptr, &ep, "[::1]", closed_port(), 0, 0, timed), 3);
    EXPECT_EQ(ep, nullptr);
  }
  CommEndpoint *ep = nullptr;
  EXPECT_EQ(sgslun6nNewCtn(nullptr, &ep, nullptr, 389, 0, 0, 1), 3);
  EXPECT_EQ(sgslunnNewCtn(nullptr, nullptr, &addr, 389, 1, 0, 1), 3);
}

TEST_F(Endpoints, ListenerThatNeverAcceptsTimesOut) {
  // Fill the accept queue of a listener that never accepts: further
  // handshakes are not answered, so a connect can only time out.
  Listener l(AF_INET, 0);
  ASSERT_NE(l.port, 0);
  std::vector<CommEndpoint *> fillers;
  gsluCtxSetConnectTimeout(ctx_, 1);
  uint32_t addr = loopback4();
  for (int i = 0; i < 8; ++i) {
    CommEndpoint *ep = nullptr;
    auto t0 = std::chrono::steady_clock::now();
    int rc = sgslunnNewCtn(nullptr, &ep, &addr, l.port, 1, 0, 1);
    auto took = std::chrono::steady_clock::now() - t0;
    if (rc == 0) {
      fillers.push_back(ep);
      continue;
    }
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(ep, nullptr);
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(3));
    break;
  }
  EXPECT_LT(fillers.size(), 8u) << "the listener kept accepting";
  for (auto *ep : fillers) drop(ep);

  // A time-out of 0 makes every connect untimed: it fails (or succeeds) at once.
  gsluCtxSetConnectTimeout(ctx_, 0);
  CommEndpoint *ep = nullptr;
  uint16_t port = closed_port();
  EXPECT_EQ(sgslunnNewCtn(nullptr, &ep, &addr, port, 1, 0, 1), 3);
}

TEST_F(Endpoints, GroupMembersAndPolls) {
  Listener l(AF_INET, 8);
  uint32_t addr = loopback4();
  CommEndpoint *a = nullptr, *b = nullptr;
  ASSERT_EQ(sgslunnNewCtn(nullptr, &a, &addr, l.port, 1, 0, 1), 0);
  ASSERT_EQ(sgslunnNewCtn(nullptr, &b, &addr, l.port, 1, 0, 1), 0);
  int pa = l.accept_one(), pb = l.accept_one();

  DescriptorGroup *g = nullptr, *work = nullptr;
  ASSERT_EQ(sgslufsgiGroupInit(nullptr, &g, 0), 0);
  ASSERT_EQ(sgslufsgiGroupInit(nullptr, &work, 99999), 0);
  EXPECT_EQ(g->limit, 16384u);
  sgslunGroupAdd(nullptr, g, a);
  sgslunGroupAdd(nullptr, g, a);  // one copy, two members
  sgslunGroupAdd(nullptr, g, b);
  EXPECT_EQ(g->count, 2u);
  EXPECT_EQ(g->members, 3);
  EXPECT_EQ(sgslunGroupIsSet(nullptr, g, a), 1);

  sgslunGroupCopy(work, g);
  EXPECT_EQ(sgslunpGroupPoll(nullptr, work, 50), SGSLU_WAIT_TIMEOUT);
  ASSERT_EQ(::send(pb, "x", 1, 0), 1);
  sgslunGroupCopy(work, g);
  EXPECT_EQ(sgslunpGroupPoll(nullptr, work, 0), SGSLU_WAIT_READY);  // 0 waits until one is readable
  EXPECT_EQ(work->ready, 1);
  EXPECT_EQ(sgslunGroupIsSet(nullptr, work, b), 1);
  EXPECT_EQ(sgslunGroupIsSet(nullptr, work, a), 0);  // the poll left only the ready one

  EXPECT_EQ(sgslunWaitReadable(nullptr, b, 0), SGSLU_WAIT_READY);
  EXPECT_EQ(sgslunWaitReadable(nullptr, a, 20), SGSLU_WAIT_TIMEOUT);
  EXPECT_EQ(sgslunWaitWritable(nullptr, a, 20), SGSLU_WAIT_READY);

  sgslunGroupRemove(nullptr, g, a);
  EXPECT_EQ(g->count, 1u);
  EXPECT_EQ(sgslunGroupIsSet(nullptr, g, a), 0);
  drop(a);
  EXPECT_EQ(sgslunWaitReadable(nullptr, a = nullptr, 0), SGSLU_WAIT_ERROR);
  CommEndpoint closed{};
  EXPECT_EQ(sgslunWaitWritable(nullptr, &closed, 1000), SGSLU_WAIT_ERROR);  // at once

  sgslunGroupClear(nullptr, g);
  EXPECT_EQ(g->count, 0u);
  EXPECT_EQ(g->timeout_usec, 10u);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(sgslunpGroupPoll(nullptr, g, 50), SGSLU_WAIT_TIMEOUT);  // empty group sleeps the time-out
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45));

  drop(b);
  ::close(pa);
  ::close(pb);
  sgslufGroupFree(nullptr, &g);
  sgslufGroupFree(nullptr, &work);
  EXPECT_EQ(g, nullptr);
}

TEST_F(Endpoints, GroupKeepsAtMost16384Descriptors) {
  DescriptorGroup *g = nullptr;
  ASSERT_EQ(sgslufsgiGroupInit(nullptr, &g, 0), 0);
  CommEndpoint ep{};
  ep.state = GSLU_EP_OPEN;
  for (int fd = 0; fd < 16385; ++fd) {
    ep.sd = 100000 + fd;  // never polled: membership only
    sgslunGroupAdd(nullptr, g, &ep);
  }
  EXPECT_EQ(g->count, 16384u);
  EXPECT_EQ(g->members, 16385);
  EXPECT_EQ(sgslunGroupIsSet(nullptr, g, &ep), 0);  // the 16385th was not added
  sgslufGroupFree(nullptr, &g);
}

TEST_F(Endpoints, DescriptorAbove1024IsWaitedOn) {
  rlimit rl{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_max < 2100) GTEST_SKIP() << "hard descriptor limit too low";
  rlimit raised = rl;
  if (raised.rlim_cur < 2100) raised.rlim_cur = 2100;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

  Listener l(AF_INET, 4);
  uint32_t addr = loopback4();
  CommEndpoint *ep = nullptr;
  ASSERT_EQ(sgslunnNewCtn(nullptr, &ep, &addr, l.port, 1, 0, 1), 0);
  int high = ::fcntl(ep->sd, F_DUPFD_CLOEXEC, 2000);
  ASSERT_GE(high, 2000);
  ::close(ep->sd);
  ep->sd = high;
  int peer = l.accept_one();

  DescriptorGroup *g = nullptr;
  ASSERT_EQ(sgslufsgiGroupInit(nullptr, &g, 0), 0);
  sgslunGroupAdd(nullptr, g, ep);
  EXPECT_EQ(g->highest, high);
  EXPECT_EQ(sgslunpGroupPoll(nullptr, g, 30), SGSLU_WAIT_TIMEOUT);
  ASSERT_EQ(::send(peer, "y", 1, 0), 1);
  sgslunGroupClear(nullptr, g);
  sgslunGroupAdd(nullptr, g, ep);
  EXPECT_EQ(sgslunpGroupPoll(nullptr, g, 1000), SGSLU_WAIT_READY);
  EXPECT_EQ(sgslunWaitReadable(nullptr, ep, 1000), SGSLU_WAIT_READY);
  char c;
  EXPECT_EQ(sgslunrRead(nullptr, ep, &c, 1), 1);
  sgslufGroupFree(nullptr, &g);
  ::close(peer);
  drop(ep);
  setrlimit(RLIMIT_NOFILE, &rl);
}

}  // namespace

namespace {

// A complete socket group over the system calls that counts what it is asked.
struct SocketCalls {
  int recv = 0, send = 0, socket = 0, setopt = 0, close = 0, ioctl = 0, select = 0, connect = 0, open = 0;
};
SocketCalls *calls(void *c) { return static_cast<SocketCalls *>(c); }
int s_recv(GSLUCTX *, void *c, int fd, void *b, int n, int f) {
  calls(c)->recv++;
  return static_cast<int>(::recv(fd, b, n, f));
}
int s_send(GSLUCTX *, void *c, int fd, const void *b, int n, int f) {
  calls(c)->send++;
  return static_cast<int>(::send(fd, b, n, f | MSG_NOSIGNAL));
}
int s_socket(GSLUCTX *, void *c, int fam, int type, int proto) {
  calls(c)->socket++;
  return ::socket(fam, type, proto);
}
int s_setopt(GSLUCTX *, void *c, int fd, int level, int opt, const void *v, int len) {
  calls(c)->setopt++;
  return ::setsockopt(fd, level, opt, v, len);
}
int s_close(GSLUCTX *, void *c, int fd) {
  calls(c)->close++;
  return ::close(fd);
}
void s_unused() {}
int s_ioctl(GSLUCTX *, void *c, int, uint32_t, uint32_t *) {
  calls(c)->ioctl++;
  return 0;
}
int s_select(GSLUCTX *, void *c, int, GsluFdSet *rd, GsluFdSet *wr, GsluFdSet *, GsluTimeval *tv) {
  calls(c)->select++;
  GsluFdSet *set = rd ? rd : wr;
  std::vector<pollfd> p;
  for (uint32_t i = 0; i < set->count; ++i) p.push_back(pollfd{static_cast<int>(set->fds[i]), short(rd ? POLLIN : POLLOUT), 0});
  int rc = ::poll(p.data(), p.size(), tv ? tv->sec * 1000 + tv->usec / 1000 : -1);
  if (rc > 0) {
    set->count = 0;
    for (auto &x : p)
      if (x.revents) set->fds[set->count++] = static_cast<uint64_t>(x.fd);
  }
  return rc;
}
int s_connect(GSLUCTX *, void *c, int fd, const sockaddr *a, int len) {
  calls(c)->connect++;
  return ::connect(fd, a, static_cast<socklen_t>(len));
}
int s_open(GSLUCTX *, void *c, const sockaddr *a, int len) {
  calls(c)->open++;
  int fd = ::socket(a->sa_family, SOCK_STREAM, 0);
  if (::connect(fd, a, static_cast<socklen_t>(len)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
int s_trace(GSLUCTX *, void *, uint32_t, const char *) { return 0; }

GsluCallbackTable socket_table(bool with_open) {
  GsluCallbackTable t{};
  t.trace = s_trace;
  t.recv = s_recv;
  t.send = s_send;
  t.socket = s_socket;
  t.setsockopt = s_setopt;
  t.close = s_close;
  t.unused10 = t.unused11 = t.unused12 = s_unused;
  t.ioctl = s_ioctl;
  t.select = s_select;
  t.connect = s_connect;
  if (with_open) t.open_conn = s_open;
  return t;
}

// A client context whose socket work goes through the counting functions
// above; freed with the object.
struct CallbackCtx {
  SocketCalls calls;
  GsluCallbackTable table;
  GsluCallbacks cbs;
  ClientCtx *h = nullptr;
  GSLUCTX *ctx = nullptr;
  explicit CallbackCtx(bool with_open) : table(socket_table(with_open)), cbs{&table, &calls} {
    EXPECT_EQ(gslucCreateClientCtx(&h), 0);
    if (!h) return;
    EXPECT_EQ(gslucSetupClientCtx(h, 1, &cbs, nullptr), 0);
    ctx = gslucGetCtx(h);
  }
  CallbackCtx(const CallbackCtx &) = delete;
  CallbackCtx &operator=(const CallbackCtx &) = delete;
  ~CallbackCtx() {
    if (h) gslucFreeClientCtx(&h);
  }
};

// A caller that gave its own socket functions sees every wait: the check
// without sleeping that comes before a session's waits is not made for it.
TEST(SocketCallbacks, SpunWaitGoesToTheSelectCallback) {
  CallbackCtx cc(false);
  ASSERT_NE(cc.ctx, nullptr);
  SocketCalls &c = cc.calls;
  GSLUCTX *ctx = cc.ctx;
  int fd[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
  CommEndpoint ep{fd[0], 0, GSLU_EP_OPEN, {0}, 0};
  DescriptorGroup *g = nullptr;
  ASSERT_EQ(sgslufsgiGroupInit(ctx, &g, 0), 0);
  sgslunGroupAdd(ctx, g, &ep);
  SgsluSpinState state{};
  EXPECT_EQ(sgslunpGroupPollSpun(ctx, g, 20, &state), SGSLU_WAIT_TIMEOUT);
  ASSERT_EQ(::write(fd[1], "x", 1), 1);
  EXPECT_EQ(sgslunpGroupPollSpun(ctx, g, 1000, &state), SGSLU_WAIT_READY);
  EXPECT_EQ(c.select, 2);
  sgslufGroupFree(ctx, &g);
  ::close(fd[0]);
  ::close(fd[1]);
}

TEST(SocketCallbacks, CompleteGroupCarriesEveryCall) {
  Listener l(AF_INET, 4);
  uint32_t addr = loopback4();
  for (bool with_open : {true, false}) {
    CallbackCtx cc(with_open);
    ASSERT_NE(cc.ctx, nullptr);
    SocketCalls &c = cc.calls;
    GSLUCTX *ctx = cc.ctx;
    CommEndpoint *ep = nullptr;
    ASSERT_EQ(sgslunnNewCtn(ctx, &ep, &addr, l.port, 1, 0, 1), 0);
    if (with_open) {
      EXPECT_EQ(c.open, 1);  // one call, and no socket of our own
      EXPECT_EQ(c.socket + c.connect + c.setopt, 0);
    } else {
      EXPECT_EQ(c.open, 0);
      EXPECT_EQ(c.socket, 1);
      EXPECT_EQ(c.setopt, 1);  // TCP_NODELAY
      EXPECT_EQ(c.connect, 1);
    }
    int peer = l.accept_one();
    EXPECT_EQ(sgslunwWrite(ctx, ep, "abc", 3), 3);
    ::send(peer, "z", 1, 0);
    DescriptorGroup *g = nullptr;
    ASSERT_EQ(sgslufsgiGroupInit(ctx, &g, 0), 0);
    sgslunGroupAdd(ctx, g, ep);
    EXPECT_EQ(sgslunpGroupPoll(ctx, g, 1000), SGSLU_WAIT_READY);
    EXPECT_EQ(sgslunWaitReadable(ctx, ep, 1000), SGSLU_WAIT_READY);
    char b;
    EXPECT_EQ(sgslunrRead(ctx, ep, &b, 1), 1);
    EXPECT_EQ(c.send, 1);
    EXPECT_EQ(c.recv, 1);
    EXPECT_EQ(c.select, 2);
    sgslunClose(ctx, ep);
    EXPECT_EQ(c.close, 1);
    sgslunfFree(ctx, ep);
    sgslufGroupFree(ctx, &g);
    ::close(peer);
  }
}

}  // namespace

namespace {

// The caller's socket functions take no "do not wait" flag: with them the
// transfers that never wait refuse (-1) and leave the socket alone.
TEST(SocketCallbacks, TransfersThatNeverWaitAreTheSystemsOnly) {
  Listener l(AF_INET, 4);
  uint32_t addr = loopback4();
  CallbackCtx cc(false);
  ASSERT_NE(cc.ctx, nullptr);
  SocketCalls &c = cc.calls;
  GSLUCTX *ctx = cc.ctx;
  EXPECT_EQ(sgslunCoreSockets(ctx), 0);
  CommEndpoint *ep = nullptr;
  ASSERT_EQ(sgslunnNewCtn(ctx, &ep, &addr, l.port, 1, 0, 1), 0);
  int peer = l.accept_one();
  ::send(peer, "z", 1, 0);
  char b;
  EXPECT_EQ(sgslunrReadNow(ctx, ep, &b, 1), -1);
  EXPECT_EQ(sgslunwWriteNow(ctx, ep, "x", 1), -1);
  EXPECT_EQ(c.recv + c.send, 0);
  sgslunClose(ctx, ep);
  sgslunfFree(ctx, ep);
  ::close(peer);
}

TEST(SocketErrors, OneMappingAndBadAddressIsAHardError) {
  struct Case {
    int err, wsa;
  } cases[] = {{EINTR, 10004}, {EFAULT, 10014}, {EAGAIN, 10035}, {EWOULDBLOCK, 10035}, {EINPROGRESS, 10036},
               {ENOBUFS, 10055}, {ECONNREFUSED, 10061}, {0, 0}};
  for (const auto &c : cases) EXPECT_EQ(sgslunMapErrno(c.err), c.wsa) << c.err;
  // An unknown number never lands on a soft one.
  for (int e = 1; e < 200; ++e) {
    int w = sgslunMapErrno(e);
    if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK) continue;
    EXPECT_TRUE(w != 10004 && w != 10035) << e;
  }

  Listener l(AF_INET, 4);
  uint32_t addr = loopback4();
  CommEndpoint *ep = nullptr;
  ASSERT_EQ(sgslunnNewCtn(nullptr, &ep, &addr, l.port, 1, 0, 1), 0);
  int peer = l.accept_one();
  ASSERT_EQ(::send(peer, "data", 4, 0), 4);
  ASSERT_EQ(sgslunWaitReadable(nullptr, ep, 1000), SGSLU_WAIT_READY);
  EXPECT_EQ(sgslunrRead(nullptr, ep, reinterpret_cast<void *>(8), 4), -1);  // EFAULT: not "would block"
  ::close(peer);
  sgslunClose(nullptr, ep);
  EXPECT_EQ(sgslunwWrite(nullptr, ep, "x", 1), -1);  // closed endpoint
  sgslunfFree(nullptr, ep);
}

}  // namespace
