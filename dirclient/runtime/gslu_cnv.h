/* Conversion between the client character set and the input and output
 * sets of a context, and choosing those sets by name. */
#ifndef QELZT_DIRCLIENT_RUNTIME_GSLU_CNV_H
#define QELZT_DIRCLIENT_RUNTIME_GSLU_CNV_H

#include <stddef.h>
#include <stdint.h>

#include "dirclient/runtime/gslu_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Directions. */
#define GSLU_CNV_CLIENT_TO_INPUT 0
#define GSLU_CNV_CLIENT_TO_OUTPUT 1
#define GSLU_CNV_INPUT_TO_CLIENT 2
#define GSLU_CNV_OUTPUT_TO_CLIENT 3
#define GSLU_CNV_INPUT_TO_OUTPUT 4
#define GSLU_CNV_OUTPUT_TO_INPUT 5

typedef struct GsluCnvRecord {
  GSLUCTX *ctx;
  const char *src;
  char *dst;         /* destination block; null converts over src (only when it does not grow) */
  uint64_t src_len;  /* bytes */
  uint64_t len;      /* in: capacity of dst (or of src when dst is null); out: converted length */
  int direction;
  int status;        /* 0, or 3 when the text cannot be converted or does not fit */
} GsluCnvRecord;

/* Converts as the record says; returns the converted length. The result is
 * terminated when room is left for it. */
uint64_t gsluCnvCharset(GsluCnvRecord *rec);
/* Client set to output set (FromInput: input set to client set). With a
 * result-pointer address a new block (5 x length + 10 bytes, through
 * gslumMalloc, the caller's) receives the text; without one the text is
 * converted in place, which fails (3) when it would grow. 0, 3, 5. */
int gsluCnvToOutput(GSLUCTX *ctx, char *text, uint64_t len, char **result, uint64_t *out_len);
int gsluCnvFromInput(GSLUCTX *ctx, char *text, uint64_t len, char **result, uint64_t *out_len);
/* Chooses the output (input) set: null or empty is AL32UTF8, ".NAME" a set
 * alone, else a full "LANG_TERR.SET" name. 0; 3 when the name is not known
 * (the environment's set is kept). The process environment is not written. */
int gsluSetOutputCharset(GSLUCTX *ctx, const char *name);
int gsluSetInputCharset(GSLUCTX *ctx, const char *name);
/* "LANG_TERR.SET" of a set (0 client, 1 input, 2 output) into out; 3 and
 * ".AL32UTF8" for another selector. */
int gsluNlsLangName(GSLUCTX *ctx, int which, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
