// Whole LDAP messages over a connection's socket buffer.
#include "dirclient/runtime/sgslei_message.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "dirclient/protocol/ber_element.h"
#include "dirclient/runtime/gslu_context_record.h"
#include "dirclient/runtime/gslu_memory.h"
#include "dirclient/runtime/gslu_trace.h"
#include "dirclient/runtime/sgslei_redact.h"
#include "dirclient/runtime/sgslu_group.h"

namespace {

constexpr uint32_t kWaitStepMs = 10;
constexpr uint32_t kSslRetrySleepMs = 3;

// The installed secure and SASL layers. Replaced tables stay allocated: a
// reader on another thread may still hold the old one.
std::atomic<const SgsleiLayerIo *> g_layers{nullptr};

const SgsleiLayerIo *layers() { return g_layers.load(std::memory_order_acquire); }

GSLUCTX *ctx_of(GSLUCTX *ctx, const Sockbuf *sb) {
  if (sb && sb->sb_ctx) return sb->sb_ctx;
  return gslu::resolve(ctx);
}

// The endpoint to move bytes through: the connection's own, or a stand-in
// over the bare descriptor.
const CommEndpoint *endpoint_of(const Sockbuf *sb, CommEndpoint *scratch) {
  if (sb->sb_endpoint) return sb->sb_endpoint;
  std::memset(scratch, 0, sizeof *scratch);
  scratch->sd = sb->sb_sd;
  scratch->state = sb->sb_sd >= 0 ? GSLU_EP_OPEN : GSLU_EP_CLOSED;
  return scratch;
}

uint32_t buffered(const Sockbuf *sb) { return sockbufBuffered(sb); }

enum class Header { kComplete, kNeedMore, kError };

// Parses an identifier of one to four octets from the buffered window without
// consuming it; *used is how many octets it took.
Header parse_tag(const unsigned char *p, uint32_t avail, uint32_t *tag, uint32_t *used) {
  if (avail < 1) return Header::kNeedMore;
  uint32_t i = 0;
  uint32_t t = p[i++];
  if ((t & 0x1F) == 0x1F) {
    for (int k = 0;; ++k) {
      if (k == 3) return Header::kError;  // a fourth tag octet that still continues
      if (i >= avail) return Header::kNeedMore;
      unsigned char b = p[i++];
      t = (t << 8) | b;
      if (!(b & 0x80)) break;
    }
  }
  *tag = t;
  *used = i;
  return Header::kComplete;
}

// Parses a message header (tag and length) from the buffered window without
// consuming it. On kNeedMore, *need is how many more octets the header needs.
Header parse_header(const unsigned char *p, uint32_t avail, uint32_t *tag, uint64_t *length, uint32_t *header_len,
                    uint32_t *need) {
  uint32_t t = 0, i = 0;
  Header h = parse_tag(p, avail, &t, &i);
  if (h == Header::kError) return h;
  if (h == Header::kNeedMore || i >= avail) {
    *need = 1;
    return Header::kNeedMore;
  }
  unsigned char first = p[i++];
  uint64_t len = 0;
  if (first & 0x80) {
    uint32_t n = first & 0x7F;
    if (n > 4) return Header::kError;
    if (avail - i < n) {
      *need = n - (avail - i);
      return Header::kNeedMore;
    }
    for (uint32_t k = 0; k < n; ++k) len = (len << 8) | p[i++];
  } else {
    len = first;
  }
  *tag = t;
  *length = len;
  *header_len = i;
  return Header::kComplete;
}

// Refills through the plain endpoint: with `exact`, until `size` octets came;
// otherwise returns after the first octets that came.
int fill_plain(GSLUCTX *ctx, Sockbuf *sb, unsigned char *dst, uint32_t size, bool exact, uint32_t *count) {
  CommEndpoint scratch;
  const CommEndpoint *ep = endpoint_of(sb, &scratch);
  *count = 0;
  while (*count < size) {
    int n = sgslunrRead(ctx, const_cast<CommEndpoint *>(ep), dst + *count, static_cast<int32_t>(size - *count));
    if (n > 0) {
      *count += static_cast<uint32_t>(n);
      if (!exact) break;
      continue;
    }
    if (n == -2) {
      int w = sgslunWaitReadable(ctx, ep, kWaitStepMs);
      if (w == SGSLU_WAIT_ERROR) return -1;
      continue;
    }
    // End of stream or a hard error: keep what came, fail when nothing did.
    return *count > 0 ? 0 : -1;
  }
  return 0;
}

int fill_ssl(Sockbuf *sb, unsigned char *dst, uint32_t size, uint32_t *count) {
  const SgsleiLayerIo *io = layers();
  *count = 0;
  if (!io || !io->ssl_read || !sb->sb_nzos_ctx) return -1;
  for (;;) {
    uint32_t got = 0;
    uint32_t st = io->ssl_read(sb->sb_nzos_ctx, dst + *count, size - *count, &got);
    if (got > size - *count) return -1;  // a layer that claims more than it was given
    *count += got;
    if (st == 0) return *count > 0 ? 0 : -1;
    if (st != SGSLEI_NZOS_WOULD_BLOCK) return -1;
    if (*count >= size) return 0;
    sgsluSleep(nullptr, kSslRetrySleepMs);
  }
}

int fill_sasl(GSLUCTX *ctx, Sockbuf *sb, unsigned char *dst, uint32_t size, uint32_t *count) {
  const SgsleiLayerIo *io = layers();
  *count = 0;
  if (!io || !io->sasl_read) return -1;
  uint32_t n = size;
  int rc = io->sasl_read(ctx, sb, dst, &n);
  if (rc <= 0 || n > size) return -1;
  *count = n;
  return 0;
}

int write_plain(GSLUCTX *ctx, Sockbuf *sb, BerElement *ber, unsigned char *&pos, unsigned char *end) {
  CommEndpoint scratch;
  const CommEndpoint *ep = endpoint_of(sb, &scratch);
  while (pos < end) {
    size_t left = static_cast<size_t>(end - pos);
    int32_t chunk = left > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(left);
    int n = sgslunwWrite(ctx, const_cast<CommEndpoint *>(ep), pos, chunk);
    if (n > 0) {
      pos += n;
      ber->ber_rwptr = pos;
      continue;
    }
    if (n == -2) {
      if (sgslunWaitWritable(ctx, ep, kWaitStepMs) == SGSLU_WAIT_ERROR) return -1;
      continue;
    }
    return -1;
  }
  return 0;
}

int write_ssl(Sockbuf *sb, BerElement *ber, unsigned char *&pos, unsigned char *end) {
  const SgsleiLayerIo *io = layers();
  if (!io || !io->ssl_write || !sb->sb_nzos_ctx) return -1;
  while (pos < end) {
    size_t left = static_cast<size_t>(end - pos);
    uint32_t chunk = left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
    uint32_t written = 0;
    uint32_t st = io->ssl_write(sb->sb_nzos_ctx, pos, chunk, &written);
    if (written > chunk) return -1;
    pos += written;
    ber->ber_rwptr = pos;
    if (st == SGSLEI_NZOS_WOULD_BLOCK) return -2;
    if (st != 0) return -1;
  }
  return 0;
}

void trace_written(GSLUCTX *ctx, const Sockbuf *sb, const unsigned char *from, const unsigned char *to) {
  if (!gslutLevelPasses(GSLU_TRC_PACKET)) return;
  int32_t n = static_cast<int32_t>(to - from), sd = sb->sb_sd;
  gslutTraceCtx(ctx, GSLU_TRC_PACKET, "sgsleiGBerFlush: writing %d bytes on sd %d\n", GSLU_TYPE_COUNT, &n,
                GSLU_TYPE_COUNT, &sd, GSLU_TYPE_END);
  std::vector<unsigned char> copy(from, to);
  gslu::redact_bind_credentials(copy);
  gsluHexDump(ctx, copy.data(), static_cast<int32_t>(copy.size()));
}

}  // namespace

extern "C" {

void sgsleiSetLayerIo(const SgsleiLayerIo *io) {
  static std::mutex m;
  static auto *installed = new std::vector<SgsleiLayerIo *>();
  std::lock_guard<std::mutex> lock(m);
  if (!io) return;
  auto *copy = new SgsleiLayerIo(*io);
  installed->push_back(copy);  // old tables stay valid for readers in flight
  g_layers.store(copy, std::memory_order_release);
}

int gsleioFillSb(GSLUCTX *ctx, Sockbuf *sb, uint32_t wanted, uint32_t *got) {
  if (got) *got = 0;
  if (!sb) return -1;
  ctx = ctx_of(ctx, sb);
  if (!sb->sb_buf) {
    sb->sb_buf = static_cast<unsigned char *>(gslumcCalloc(ctx, 1, SOCKBUF_READ_SIZE));
    if (!sb->sb_buf) return -1;
    sb->sb_ptr = sb->sb_end = sb->sb_buf;
    sb->sb_flags &= ~SOCKBUF_FLAG_NOBUF;
  }
  // Keep what is still buffered and read behind it.
  uint32_t have = buffered(sb);
  if (sb->sb_ptr != sb->sb_buf) {
    std::memmove(sb->sb_buf, sb->sb_ptr, have);
    sb->sb_ptr = sb->sb_buf;
    sb->sb_end = sb->sb_buf + have;
  }
  uint32_t room = SOCKBUF_READ_SIZE - have;
  if (room == 0) return -1;
  const bool exact = (sb->sb_options & SOCKBUF_OPT_EXACT) != 0 && wanted < SOCKBUF_READ_SIZE;
  uint32_t size = exact ? (wanted < room ? wanted : room) : room;
  if (size == 0) size = 1;
  uint32_t count = 0;
  int rc;
  if (sb->sb_ssl_active)
    rc = fill_ssl(sb, sb->sb_end, size, &count);
  else if (sb->sb_sasl_active)
    rc = fill_sasl(ctx, sb, sb->sb_end, size, &count);
  else
    rc = fill_plain(ctx, sb, sb->sb_end, size, exact, &count);
  if (rc != 0) return -1;
  sb->sb_end += count;
  if (got) *got = count;
  return 0;
}

int32_t gsleioReadSb(GSLUCTX *ctx, Sockbuf *sb, void *dest, int32_t count) {
  if (count < 1) return 0;
  if (!sb || !dest) return -1;
  auto *out = static_cast<unsigned char *>(dest);
  int32_t done = 0;
  while (done < count) {
    uint32_t avail = buffered(sb);
    if (avail == 0) {
      uint32_t got = 0;
      if (gsleioFillSb(ctx, sb, static_cast<uint32_t>(count - done), &got) != 0 || got == 0)
        return done > 0 ? done : -1;  // what was copied is handed over, never dropped
      continue;
    }
    uint32_t n = avail < static_cast<uint32_t>(count - done) ? avail : static_cast<uint32_t>(count - done);
    std::memcpy(out + done, sb->sb_ptr, n);
    sb->sb_ptr += n;
    done += static_cast<int32_t>(n);
  }
  return done;
}

uint32_t gsleioGetTagSb(GSLUCTX *ctx, Sockbuf *sb) {
  if (!sb) return SGSLEI_TAG_ERROR;
  for (;;) {
    uint32_t tag = 0, used = 0;
    Header h = parse_tag(sb->sb_ptr, buffered(sb), &tag, &used);
    if (h == Header::kError) return SGSLEI_TAG_ERROR;
    if (h == Header::kComplete) {
      sb->sb_ptr += used;
      return tag;
    }
    uint32_t got = 0;
    if (gsleioFillSb(ctx, sb, 1, &got) != 0 || got == 0) return SGSLEI_TAG_ERROR;
  }
}

uint32_t sgsleiQBerGetNext(GSLUCTX *ctx, Sockbuf *sb, uint32_t *len, BerElement *ber) {
  if (!sb || !len || !ber) return SGSLEI_TAG_ERROR;
  ctx = ctx_of(ctx, sb);
  if (!ber->ber_rwptr) {
    // The header is taken from the buffer only once it is complete, so a
    // short read never loses part of it.
    uint32_t tag = 0, header_len = 0, need = 0;
    uint64_t length = 0;
    for (;;) {
      Header h = parse_header(sb->sb_ptr, buffered(sb), &tag, &length, &header_len, &need);
      if (h == Header::kError) return SGSLEI_TAG_ERROR;
      if (h == Header::kComplete) break;
      uint32_t got = 0;
      if (gsleioFillSb(ctx, sb, need, &got) != 0 || got == 0) return SGSLEI_TAG_ERROR;
    }
    *len = 0;
    // A peer cannot make us allocate more than the limit: the socket
    // buffer's own when set, else the context's default.
    uint64_t limit = (sb->sb_options & SOCKBUF_OPT_MAXLEN) ? sb->sb_max_incoming : ctx->max_message_length;
    if (length == 0 || length > limit || length > UINT32_MAX - 8) {
      int32_t l = static_cast<int32_t>(length > INT32_MAX ? INT32_MAX : length);
      gslutTraceCtx(ctx, GSLU_TRC_TRANSPORT, "sgsleiQBerGetNext: refusing message of length %d\n", GSLU_TYPE_INT, &l,
                    GSLU_TYPE_END);
      return SGSLEI_TAG_ERROR;
    }
    auto *buf = static_cast<unsigned char *>(gslumMalloc(ctx, static_cast<uint32_t>(length)));
    if (!buf) return SGSLEI_TAG_ERROR;
    sb->sb_ptr += header_len;
    ber->ber_tag = tag;
    ber->ber_len = static_cast<uint32_t>(length);
    ber->ber_buf = ber->ber_ptr = ber->ber_rwptr = buf;
    ber->ber_end = buf + length;
    ber->ber_flags &= ~GSLE_BER_FLAG_INLINE;
  }
  // Contents: straight from the buffered window, refilling with exactly what
  // is still missing; a failed refill leaves the element ready to resume.
  while (ber->ber_rwptr < ber->ber_end) {
    uint32_t missing = static_cast<uint32_t>(ber->ber_end - ber->ber_rwptr);
    uint32_t avail = buffered(sb);
    if (avail == 0) {
      uint32_t got = 0;
      if (gsleioFillSb(ctx, sb, missing, &got) != 0 || got == 0) return SGSLEI_TAG_ERROR;
      continue;
    }
    uint32_t n = avail < missing ? avail : missing;
    std::memcpy(ber->ber_rwptr, sb->sb_ptr, n);
    sb->sb_ptr += n;
    ber->ber_rwptr += n;
  }
  *len = ber->ber_len;
  ber->ber_rwptr = nullptr;
  return ber->ber_tag;
}

int sgsleiGBerFlush(GSLUCTX *ctx, Sockbuf *sb, BerElement *ber, int free_ber) {
  if (!sb || !ber) return -1;
  ctx = ctx_of(ctx, sb);
  if (!ber->ber_rwptr) {
    ber->ber_rwptr = ber->ber_buf;
    if (ber->ber_buf && ber->ber_ptr > ber->ber_buf) trace_written(ctx, sb, ber->ber_buf, ber->ber_ptr);
  }
  unsigned char *pos = ber->ber_rwptr;
  unsigned char *end = ber->ber_ptr;
  if (!pos || pos > end) return -1;
  int rc;
  if (sb->sb_ssl_active) {
    rc = write_ssl(sb, ber, pos, end);
    if (rc == -2) return -2;  // the element keeps its place for the next call
    if (rc != 0) return -1;
  } else if (sb->sb_sasl_active) {
    const SgsleiLayerIo *io = layers();
    size_t left = static_cast<size_t>(end - pos);
    rc = (io && io->sasl_write && left <= UINT32_MAX &&
          io->sasl_write(ctx, sb, pos, static_cast<uint32_t>(left)) >= 1)
             ? 0
             : -1;
    if (rc == 0) ber->ber_rwptr = end;
  } else {
    rc = write_plain(ctx, sb, ber, pos, end);
  }
  if (rc == 0) ber->ber_rwptr = nullptr;  // a later send starts from the beginning again
  if (free_ber) gsleioFreeBer(ctx, ber, 1);
  return rc;
}

int sgsleiSslAlloc(SgsleiSslBuf *rec, Sockbuf *sb) {
  if (!rec || !sb) return SGSLEI_SSL_NO_MEMORY;
  rec->data = gslumcCalloc(ctx_of(nullptr, sb), 1, rec->len);
  return rec->data ? 0 : SGSLEI_SSL_NO_MEMORY;
}

int sgsleiSslRealloc(SgsleiSslBuf *rec, uint32_t new_len, Sockbuf *sb) {
  if (!rec || !sb) return SGSLEI_SSL_NO_MEMORY;
  void *p = gslumRealloc(ctx_of(nullptr, sb), new_len, rec->data, rec->len);
  if (!p) return SGSLEI_SSL_NO_MEMORY;
  rec->data = p;
  return 0;
}

int sgsleiSslFree(SgsleiSslBuf *rec, Sockbuf *sb) {
  if (!rec || !sb) return SGSLEI_SSL_NO_MEMORY;
  if (rec->data) gslumFree(ctx_of(nullptr, sb), rec->data);
  rec->data = nullptr;
  return 0;
}

int sgsleiSslTime(uint32_t *now) {
  if (now) *now = static_cast<uint32_t>(time(nullptr));
  return 0;
}

int sgsleiSslWrite(SgsleiSslBuf *rec, uint32_t *written, Sockbuf *sb) {
  if (!rec || !sb || (!rec->data && rec->len)) return SGSLEI_SSL_IO_ERROR;
  GSLUCTX *ctx = ctx_of(nullptr, sb);
  CommEndpoint ep{};
  ep.sd = sb->sb_sd;
  ep.state = GSLU_EP_OPEN;
  const auto *p = static_cast<const unsigned char *>(rec->data);
  uint32_t done = 0;
  if (written) *written = 0;
  while (done < rec->len) {
    int n = sgslunwWrite(ctx, &ep, p + done, static_cast<int32_t>(rec->len - done));
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n == -2) {
      if (sgslunWaitWritable(ctx, &ep, kWaitStepMs) == SGSLU_WAIT_ERROR) return SGSLEI_SSL_IO_ERROR;
      continue;
    }
    return SGSLEI_SSL_IO_ERROR;
  }
  if (written) *written = done;
  return 0;
}

int sgsleiSslRead(SgsleiSslBuf *rec, uint32_t *read_count, Sockbuf *sb) {
  if (!rec || !sb || (!rec->data && rec->len)) return SGSLEI_SSL_IO_ERROR;
  GSLUCTX *ctx = ctx_of(nullptr, sb);
  CommEndpoint ep{};
  ep.sd = sb->sb_sd;
  ep.state = GSLU_EP_OPEN;
  auto *p = static_cast<unsigned char *>(rec->data);
  uint32_t done = 0;
  int timeouts = 0;
  if (read_count) *read_count = 0;
  while (done < rec->len) {
    int n = sgslunrRead(ctx, &ep, p + done, static_cast<int32_t>(rec->len - done));
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      timeouts = 0;
      continue;
    }
    if (n != -2) return SGSLEI_SSL_IO_ERROR;
    int w = sgslunWaitReadable(ctx, &ep, 100);
    if (w == SGSLU_WAIT_ERROR) return SGSLEI_SSL_IO_ERROR;
    if (w == SGSLU_WAIT_TIMEOUT && ++timeouts > 10000) return SGSLEI_SSL_IO_ERROR;
  }
  if (read_count) *read_count = done;
  return 0;
}

}  // extern "C"
