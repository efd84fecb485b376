// Host-name helpers over the system resolver.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dirclient/runtime/gslu_context_record.h"
#include "dirclient/runtime/gslu_memory.h"
#include "dirclient/runtime/gslu_trace.h"
#include "dirclient/runtime/sgslu_endpoint.h"

namespace {

std::vector<std::string> numeric_addresses(const char *host, int family, int flags) {
  std::vector<std::string> out;
  if (!host) return out;
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo *res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0) return out;
  for (addrinfo *r = res; r; r = r->ai_next) {
    char text[97];
    if (getnameinfo(r->ai_addr, r->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
      if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
    }
  }
  freeaddrinfo(res);
  return out;
}

int peer_host(int sd, int family, char *name, size_t size) {
  if (!name || size == 0) return 2;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(sd, reinterpret_cast<sockaddr *>(&ss), &len) != 0 || ss.ss_family != family) return 2;
  return getnameinfo(reinterpret_cast<sockaddr *>(&ss), len, name, static_cast<socklen_t>(size), nullptr, 0,
                     NI_NAMEREQD) == 0
             ? 0
             : 2;
}

}  // namespace

extern "C" {

int sgslunhGetCurrentHost(char *buf, size_t size) {
  if (!buf || size == 0) return 2;
  if (gethostname(buf, size) != 0) {
    int32_t e = sgslunLastError();
    gslutTraceNoCtx(GSLU_TRC_ERROR, "sgslunhGetCurrentHost : gethostname failed, OS error = %d\n", GSLU_TYPE_ERRNO,
                    &e, GSLU_TYPE_END);
    return 2;
  }
  buf[size - 1] = '\0';
  return 0;
}

int sgsluhaGetIPaddr(GSLUCTX *ctx, const char *host, char *out, size_t out_size) {
  if (!out || out_size == 0) return 2;
  auto addrs = numeric_addresses(host, AF_INET, 0);
  if (addrs.empty() || addrs[0].size() >= out_size) {
    int32_t e = sgslunLastError();
    gslutTraceCtx(ctx, GSLU_TRC_ERROR, "sgsluhaGetIPaddr * gethostbyname failed. OS Error: %d\n", GSLU_TYPE_ERRNO,
                  &e, GSLU_TYPE_END);
    return 2;
  }
  std::memcpy(out, addrs[0].c_str(), addrs[0].size() + 1);
  return 0;
}

char **sgslun6Resolve(GSLUCTX *ctx, const char *host) {
  auto addrs = numeric_addresses(host, AF_INET6, 0);
  if (addrs.empty()) return nullptr;
  ctx = gslu::resolve(ctx);
  auto **list = static_cast<char **>(gslumcCalloc(ctx, static_cast<uint32_t>(addrs.size() + 1), sizeof(char *)));
  if (!list) return nullptr;
  for (size_t i = 0; i < addrs.size(); ++i) {
    list[i] = static_cast<char *>(gslumMalloc(ctx, static_cast<uint32_t>(addrs[i].size() + 1)));
    if (!list[i]) {
      sgslun6FreeList(ctx, list);
      return nullptr;
    }
    std::memcpy(list[i], addrs[i].c_str(), addrs[i].size() + 1);
  }
  return list;
}

void sgslun6FreeList(GSLUCTX *ctx, char **list) {
  if (!list) return;
  for (char **p = list; *p; ++p) gslumFree(ctx, *p);
  gslumFree(ctx, list);
}

int sgslun6IsLiteral(const char *host) {
  return numeric_addresses(host, AF_INET6, AI_PASSIVE | AI_NUMERICHOST).empty() ? 0 : 1;
}

int sgsluhGetPeerAddr(int sd, char *out, size_t out_size) {
  if (!out || out_size == 0) return 2;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(sd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return 2;
  return getnameinfo(reinterpret_cast<sockaddr *>(&ss), len, out, static_cast<socklen_t>(out_size), nullptr, 0,
                     NI_NUMERICHOST) == 0
             ? 0
             : 2;
}

int sgsluhGetPeerHost(int sd, char *name, size_t size) { return peer_host(sd, AF_INET, name, size); }

int sgsluhGetPeerHost6(int sd, char *name, size_t size) { return peer_host(sd, AF_INET6, name, size); }

}  // extern "C"
