/* Directory client trace and log. Each line carries a level; a process-wide
 * mask (0x4000) and a trace switch decide which lines pass. A passing line goes
 * to the caller's trace sink when a callback table is installed, else to the
 * log under the context's trace mutex. */
#ifndef QELZT_DIRCLIENT_RUNTIME_GSLU_TRACE_H
#define QELZT_DIRCLIENT_RUNTIME_GSLU_TRACE_H

#include <stdarg.h>
#include <stdint.h>

#include "dirclient/runtime/gslu_context.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Levels in use. */
#define GSLU_TRC_ERROR 0x7fffffffU
#define GSLU_TRC_ALWAYS 0x4000U
#define GSLU_TRC_FUNC 0x1000000U
#define GSLU_TRC_TRANSPORT 256U
#define GSLU_TRC_PACKET 64U

/* Type codes of the typed argument pairs (type, value) ended by 0. */
#define GSLU_TYPE_END 0
#define GSLU_TYPE_COUNT 5   /* value: address of a 32-bit unsigned number */
#define GSLU_TYPE_INT 8     /* value: address of a 32-bit signed number */
#define GSLU_TYPE_ERRNO 13  /* value: address of a 32-bit operating-system error number */
#define GSLU_TYPE_TEXT 25   /* value: the text pointer */

/* Format takes %s for a text pair and %d/%u/%x/%i for a number pair; "%%" is a
 * percent sign. Lines are cut at 1023 bytes. Returns 0, the sink's result, or
 * -1 when no context can be had. */
int gslutTraceCtx(GSLUCTX *ctx, uint32_t level, const char *format, ...);
int gslutTraceNoCtx(uint32_t level, const char *format, ...);
int gslutTraceCtxV(GSLUCTX *ctx, uint32_t level, const char *format, va_list ap);
/* printf-style formatting on the process record. */
int gslutPrintf(uint32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* A finished line: 0 when filtered out, else the sink's or the log's result. */
int gslutTrace(GSLUCTX *ctx, uint32_t level, const char *line);
/* formatted != 0: text is the line; else a printf format with %s and 32-bit
 * numeric conversions. */
int gslutWriteLine(GSLUCTX *ctx, int formatted, const char *text, ...);
void gslutOpenLogFile(GSLUCTX *ctx);
int gslutCreateFile(void *ignored, const char *name);
/* Traces a buffer at level 64, 16 bytes a line. */
int gsluHexDump(GSLUCTX *ctx, const void *buf, int32_t len);

/* True when a line of this level passes the filter. */
int gslutLevelPasses(uint32_t level);
/* The trace switch: only ever turned on. */
void gslutSwitchOn(void);
uint32_t gslutLevelMask(void);

#ifdef __cplusplus
}

namespace gslu {
// Closes the log the record opened itself (never a standard stream) and
// forgets its name; the caller holds the record's trace mutex.
void close_log_locked(GSLUCTX *ctx);
}  // namespace gslu
#endif

#endif
