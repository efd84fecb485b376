// Walking UTF-8 text character by character. A malformed byte counts as a
// character of its own, so a walk always moves forward and never runs past
// the terminator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gslu {

// Bytes of the character at p (0 at the terminator).
size_t utf8_len(const char *p);
// Decodes the character at p (a malformed byte gives its own value).
uint32_t utf8_decode(const char *p, size_t *len);
// Appends the UTF-8 form of c to out (room for 4 bytes); returns the bytes written.
size_t utf8_encode(uint32_t c, char *out);

}  // namespace gslu
