/*
 * nzsupp_trace.h: trace of the exported support functions, written into
 * the network layer's own trace through a network global.
 *
 * Lines: "entry\n"/"exit\n" at level 6, errors (and " returning error: %d\n")
 * at level 2, values and results at level 15. A line of level L is written
 * when the network trace is on at L or higher. The classic form goes to the
 * network trace file; when the trace context asks for the diagnostic form
 * (flag NZSUPP_TRC_DIAG) lines go through the diagnostic framework under
 * component NZSUPP_DIAG_COMPONENT, with the control event NZSUPP_DIAG_EVENT.
 * Trace never fails the traced operation.
 */
#ifndef QELZT_SUPPORT_NZSUPP_TRACE_H
#define QELZT_SUPPORT_NZSUPP_TRACE_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  NZSUPP_LVL_ERROR = 2,
  NZSUPP_LVL_ENTRY = 6,
  NZSUPP_LVL_VALUE = 15
};

/* Trace-context flag bits read here (beside the network library's "on" bit 0). */
enum {
  NZSUPP_TRC_DIAG_CTX = 0x18, /* a diagnostic context is wanted */
  NZSUPP_TRC_DIAG = 0x40      /* the diagnostic framework writes the lines */
};

#define NZSUPP_DIAG_COMPONENT 0x8050003u
#define NZSUPP_DIAG_EVENT 0x1160001u

/* Network-layer level of a security-component level. */
int32_t nzsupp_map_level(int32_t security_level);

/* 1 when a line of that level would be written through this global. */
int nzsupp_trace_on(void* nlgbl, const char* label, int32_t level);
/* Writes text unchanged (never a format) at the network-layer level. */
void nzsupp_trace_text(void* nlgbl, const char* label, int32_t level, const char* text);
/* Formats a line (cut at NZSUPP_TRACE_LINE_MAX bytes) and writes it. */
#define NZSUPP_TRACE_LINE_MAX 4096
void nzsupp_trace_printf(void* nlgbl, const char* label, int32_t level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
/* "exit\n", or " returning error: %d\n" at level 2 unless status is 0 or also_ok. */
void nzsupp_trace_result(void* nlgbl, const char* label, uint32_t status, uint32_t also_ok);

#ifdef __cplusplus
}
#endif

#endif /* QELZT_SUPPORT_NZSUPP_TRACE_H */
