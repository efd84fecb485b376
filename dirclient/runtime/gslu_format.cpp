#include "dirclient/runtime/gslu_format.h"

#include <cstdio>
#include <cstring>

namespace gslu {

int64_t VaArgs::number(bool *ok) {
  *ok = true;
  if (long_ >= 2) return static_cast<int64_t>(va_arg(ap_, long long));
  if (long_ == 1) return static_cast<int64_t>(va_arg(ap_, long));
  return static_cast<int64_t>(va_arg(ap_, int));
}

bool TypedArgs::next(int *type, const void **value) {
  if (ended_) return false;
  *type = va_arg(ap_, int);
  if (*type == 0) {
    ended_ = true;
    return false;
  }
  *value = va_arg(ap_, const void *);
  return true;
}

const char *TypedArgs::text() {
  int type;
  const void *v;
  if (!next(&type, &v)) return nullptr;
  if (type == 25) return static_cast<const char *>(v);
  return nullptr;  // a number where a text was wanted prints as a null text
}

int64_t TypedArgs::number(bool *ok) {
  int type;
  const void *v;
  *ok = false;
  if (!next(&type, &v) || !v) return 0;
  if (type == 5) {
    *ok = true;
    return *static_cast<const uint32_t *>(v);
  }
  if (type == 8 || type == 13) {
    *ok = true;
    return *static_cast<const int32_t *>(v);
  }
  return 0;
}

const void *TypedArgs::pointer() {
  int type;
  const void *v;
  if (!next(&type, &v)) return nullptr;
  return v;
}

namespace {

struct Out {
  char *buf;
  size_t cap;
  size_t len = 0;
  void put(const char *s, size_t n) {
    if (cap == 0) return;
    size_t room = cap - 1 - len;
    if (n > room) n = room;
    std::memcpy(buf + len, s, n);
    len += n;
    buf[len] = '\0';
  }
};

}  // namespace

size_t format_line(char *out, size_t cap, const char *format, FormatArgs &args) {
  Out o{out, cap};
  if (cap) out[0] = '\0';
  if (!format) return 0;
  const char *p = format;
  while (*p) {
    if (*p != '%') {
      const char *q = std::strchr(p, '%');
      size_t n = q ? static_cast<size_t>(q - p) : std::strlen(p);
      o.put(p, n);
      p += n;
      continue;
    }
    // One conversion: flags, width, precision, length, conversion letter.
    const char *start = p++;
    if (*p == '%') {
      o.put("%", 1);
      ++p;
      continue;
    }
    while (*p && std::strchr("-+ #0", *p)) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    int longs = 0;
    while (*p == 'l' || *p == 'h' || *p == 'z') {
      if (*p == 'l' || *p == 'z') ++longs;
      ++p;
    }
    char conv = *p;
    if (!conv) {
      o.put(start, static_cast<size_t>(p - start));
      break;
    }
    ++p;
    // Rebuild the conversion without length modifiers and format one value.
    char fmt[32];
    size_t fmtlen = 0;
    for (const char *s = start; s < p - 1 && fmtlen < sizeof fmt - 4; ++s)
      if (*s != 'l' && *s != 'h' && *s != 'z') fmt[fmtlen++] = *s;
    char piece[512];
    int n = 0;
    if (auto *va = dynamic_cast<VaArgs *>(&args)) va->set_long(longs);
    switch (conv) {
      case 's': {
        const char *t = args.text();
        if (!t) t = "<null arg>";
        if (fmtlen == 1) {  // plain %s: no width or precision to apply
          o.put(t, std::strlen(t));
          continue;
        }
        fmt[fmtlen++] = 's';
        fmt[fmtlen] = '\0';
        n = std::snprintf(piece, sizeof piece, fmt, t);
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 'c': {
        bool ok;
        int64_t v = args.number(&ok);
        if (!ok) {
          n = std::snprintf(piece, sizeof piece, "<null arg>");
          break;
        }
        fmt[fmtlen++] = 'l';
        fmt[fmtlen++] = 'l';
        fmt[fmtlen++] = conv == 'c' ? 'd' : conv;
        fmt[fmtlen] = '\0';
        if (conv == 'c') {
          piece[0] = static_cast<char>(v);
          n = 1;
        } else if (conv == 'd' || conv == 'i') {
          n = std::snprintf(piece, sizeof piece, fmt, static_cast<long long>(v));
        } else {
          // Without a length modifier the number is 32 bits wide, as printf has it.
          uint64_t u = longs ? static_cast<uint64_t>(v) : static_cast<uint32_t>(v);
          n = std::snprintf(piece, sizeof piece, fmt, static_cast<unsigned long long>(u));
        }
        break;
      }
      case 'p': {
        const void *v = args.pointer();
        n = std::snprintf(piece, sizeof piece, "%p", v);
        break;
      }
      default:
        o.put(start, static_cast<size_t>(p - start));
        continue;
    }
    if (n > 0) o.put(piece, static_cast<size_t>(n) < sizeof piece ? static_cast<size_t>(n) : sizeof piece - 1);
  }
  return o.len;
}

}  // namespace gslu
