#include "dirclient/runtime/gslu_utf8.h"

namespace gslu {

namespace {
bool cont(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

size_t utf8_len(const char *p) {
  size_t n;
  if (!p || !*p) return 0;
  utf8_decode(p, &n);
  return n;
}

uint32_t utf8_decode(const char *s, size_t *len) {
  const auto *p = reinterpret_cast<const unsigned char *>(s);
  unsigned char c = p[0];
  size_t need;
  uint32_t v;
  if (c < 0x80) {
    *len = c ? 1 : 0;
    return c;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    v = c & 0x07;
  } else {
    *len = 1;
    return c;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (!cont(p[i])) {  // also stops at the terminator
      *len = 1;
      return c;
    }
    v = (v << 6) | (p[i] & 0x3F);
  }
  *len = need + 1;
  return v;
}

size_t utf8_encode(uint32_t c, char *out) {
  auto *o = reinterpret_cast<unsigned char *>(out);
  if (c < 0x80) {
    o[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c < 0x800) {
    o[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    o[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    o[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    o[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
  }
  o[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
  o[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
  o[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
  o[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace gslu
