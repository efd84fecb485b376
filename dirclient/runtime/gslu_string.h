/* String functions of the directory client. Every text is in the client
 * character set (UTF-8): lengths are in bytes, walks never split a
 * multibyte character. The context may be null (the process record).
 * Statuses: 0 success, 2 failure, 3 bad argument. */
#ifndef QELZT_DIRCLIENT_RUNTIME_GSLU_STRING_H
#define QELZT_DIRCLIENT_RUNTIME_GSLU_STRING_H

#include <stddef.h>
#include <stdint.h>

#include "dirclient/runtime/gslu_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One token of gslusTokenize; the nodes and their texts come from
 * gslumMalloc and are released with gslusFreeTokens. */
typedef struct GslusToken {
  char *token;
  struct GslusToken *next;
} GslusToken;

#define GSLUS_QUOTE_CAPACITY 1024U

size_t gslusStrlen(GSLUCTX *ctx, const char *text);
char *gslusStrpbrk(GSLUCTX *ctx, const char *text, const char *set);
int gslusIsXdigit(GSLUCTX *ctx, const char *text);
/* Copies src into dst (GSLUS_QUOTE_CAPACITY bytes) doubling every "'":
 * 0; 3 for a null argument; 2 when the result would not fit (dst empty). */
int gslusDoubleQuotes(GSLUCTX *ctx, const char *src, char *dst);
int gslusIsMultibyte(GSLUCTX *ctx, const char *text);
/* Bytes of the n characters before pos, not going back past start. */
size_t gslusBackChars(GSLUCTX *ctx, const char *start, const char *pos, uint32_t n);
/* Bytes of the next n characters at pos (stopping at the terminator). */
size_t gslusFwdChars(GSLUCTX *ctx, const char *pos, uint32_t n);
int32_t gslusAtoi(GSLUCTX *ctx, const char *text);
int32_t gslusAtoiAlt(GSLUCTX *ctx, const char *text);
char *gslussdStrdup(GSLUCTX *ctx, const char *text);
GslusToken *gslusTokenize(GSLUCTX *ctx, const char *text, const char *separators, uint32_t *count);
void gslusFreeTokens(GSLUCTX *ctx, GslusToken *list);
int gslusCharIs(GSLUCTX *ctx, const char *pos, char c);
/* Character classes of a character (a code point). */
int gslusIsAlnum(GSLUCTX *ctx, uint32_t c);
int gslusIsLower(GSLUCTX *ctx, uint32_t c);
int gslusIsUpper(GSLUCTX *ctx, uint32_t c);
int gslusIsSpace(GSLUCTX *ctx, uint32_t c);
int gslusIsPunct(GSLUCTX *ctx, uint32_t c);
int gslusIsPrint(GSLUCTX *ctx, uint32_t c);
int gslusIsGraph(GSLUCTX *ctx, uint32_t c);
int gslusIsAlpha(GSLUCTX *ctx, uint32_t c);
int gslusIsDigit(GSLUCTX *ctx, uint32_t c);
/* 0 with *value when text is an optional sign followed by digits only. */
int gslusIsInteger(GSLUCTX *ctx, const char *text, int32_t *value);
/* Typed print (pairs as in gslutTraceCtx) into out of `size` bytes, always
 * terminated: 0; 3 null buffer or format or size 0; 2 when cut short. */
int gslusSprintf(GSLUCTX *ctx, char *out, size_t size, const char *format, ...);
/* Text of an LDAP code. 0 with *text and *len; 3 when the code has no text
 * (message 9999 given) or the facility is not open (a fallback naming the
 * code given). The text stays valid for the life of the process. */
int gslusErrorText(GSLUCTX *ctx, int32_t code, const char **text, uint32_t *len);
int gslusErrorTextAlt(GSLUCTX *ctx, int32_t code, const char **text, uint32_t *len);
int gslusErrorTextBuf(GSLUCTX *ctx, int32_t code, char *buf, size_t size, uint32_t *len);
/* Copies at most count bytes of src (never splitting a character) and
 * terminates dst, which must hold count + 1 bytes: 0; 3 null argument. */
int gslusStrncpy(GSLUCTX *ctx, char *dst, const char *src, size_t count);
char *gslusStrchr(GSLUCTX *ctx, const char *text, char c);
char *gslusFirstWord(GSLUCTX *ctx, char *text);
/* Copies src into dst of dst_size bytes: 0; 3 null argument; 2 too small. */
int gslusStrcpy(GSLUCTX *ctx, char *dst, size_t dst_size, const char *src);
int gslusTrim(GSLUCTX *ctx, char *text);
char *gslusStrstr(GSLUCTX *ctx, const char *text, const char *pattern);
char *gslusStrrchr(GSLUCTX *ctx, const char *text, char c);
/* 0 when equal; both null 0; exactly one null 1; else the sign of the first
 * difference. */
int gslusStrcasecmp(GSLUCTX *ctx, const char *a, const char *b);
int gslusStrncasecmp(GSLUCTX *ctx, const char *a, const char *b, size_t n);
int gslusStrcmp(GSLUCTX *ctx, const char *a, const char *b);
int gslusStrncmp(GSLUCTX *ctx, const char *a, const char *b, size_t n);
/* Appends (at most count bytes of) src to dst of dst_size bytes: 0; 3 null
 * argument; 2 when it would not fit (dst unchanged). */
int gslusStrcat(GSLUCTX *ctx, char *dst, size_t dst_size, const char *src);
int gslusStrncat(GSLUCTX *ctx, char *dst, size_t dst_size, const char *src, size_t count);
char *gslusLowerDup(GSLUCTX *ctx, const char *text);
/* 1 when text matches pattern, where "*" matches any run of characters. */
int gslusWildcardMatch(GSLUCTX *ctx, const char *text, const char *pattern);

#ifdef __cplusplus
}
#endif

#endif
