/* Descriptor groups and waits, built on poll(2) so descriptors above 1024
 * work. A group holds up to 16384 descriptors; a poll leaves only the ready
 * ones in it, so callers that poll again poll a copy. Waits return 0 ready,
 * 8 time-out, 2 error. */
#ifndef QELZT_DIRCLIENT_RUNTIME_SGSLU_GROUP_H
#define QELZT_DIRCLIENT_RUNTIME_SGSLU_GROUP_H

#include <stdint.h>

#include "dirclient/runtime/gslu_context.h"
#include "dirclient/runtime/sgslu_endpoint.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SGSLU_GROUP_MAX 16384U
#define SGSLU_WAIT_READY 0
#define SGSLU_WAIT_TIMEOUT 8
#define SGSLU_WAIT_ERROR 2

typedef struct DescriptorGroup {
  uint32_t mode;           /* 0, the only mode */
  uint32_t count;          /* descriptors in fds */
  int32_t fds[SGSLU_GROUP_MAX];
  int32_t members;         /* raised by each add, lowered by each remove */
  int32_t ready;           /* ready descriptors of the last poll */
  int32_t highest;         /* largest descriptor added since the last reset */
  uint32_t timeout_sec;    /* time-out of the last poll */
  uint32_t timeout_usec;
  uint32_t limit;          /* SGSLU_GROUP_MAX */
} DescriptorGroup;

int sgslufsgiGroupInit(GSLUCTX *ctx, DescriptorGroup **out, int32_t configured_max);
int sgslufGroupFree(GSLUCTX *ctx, DescriptorGroup **group);
uint32_t sgslufMaxDescriptors(void);
/* Copies a group's members and counters (a poll works on the copy). */
void sgslunGroupCopy(DescriptorGroup *to, const DescriptorGroup *from);
/* The sgslun forms set the group's mode to 0 and forward to their sgsluf
 * twins, which do the work. */
void sgslunGroupAdd(GSLUCTX *ctx, DescriptorGroup *g, const CommEndpoint *ep);
void sgslunGroupRemove(GSLUCTX *ctx, DescriptorGroup *g, const CommEndpoint *ep);
void sgslunGroupClear(GSLUCTX *ctx, DescriptorGroup *g);
int sgslunGroupIsSet(GSLUCTX *ctx, const DescriptorGroup *g, const CommEndpoint *ep);
void sgslufGroupAdd(GSLUCTX *ctx, DescriptorGroup *g, const CommEndpoint *ep);
void sgslufGroupRemove(GSLUCTX *ctx, DescriptorGroup *g, const CommEndpoint *ep);
void sgslufGroupClear(GSLUCTX *ctx, DescriptorGroup *g);
int sgslufGroupIsSet(GSLUCTX *ctx, const DescriptorGroup *g, const CommEndpoint *ep);
/* Waits until a member is readable; a time-out of 0 waits without limit.
 * The caller's select callback when its socket group is complete, else the
 * sgsluf form; 3 for a null group. */
int sgslunpGroupPoll(GSLUCTX *ctx, DescriptorGroup *g, uint32_t timeout_ms);
int sgslufpGroupPoll(GSLUCTX *ctx, DescriptorGroup *g, uint32_t timeout_ms);
/* The same poll without waiting: 0 with only the ready members left, 8 when
 * none is ready (the group unchanged), 2 error, 3 for a null group. */
int sgslufpGroupCheck(DescriptorGroup *g);
/* select over up to three sets: each keeps only its ready descriptors. The
 * ready count, 0 at the time-out (0 waits without limit), or a negative
 * code: -9 bad descriptor, -4 interrupted, -11 would block, -12 bad
 * address, -22 any other. With nothing to wait on it sleeps the time-out
 * and returns 0. */
int sgslufSelect(int nfds, GsluFdSet *rd, GsluFdSet *wr, GsluFdSet *ex, uint32_t timeout_ms);
/* Single waits; a time-out of 0 only checks. */
int sgslunWaitReadable(GSLUCTX *ctx, const CommEndpoint *ep, uint32_t timeout_ms);
int sgslunWaitWritable(GSLUCTX *ctx, const CommEndpoint *ep, uint32_t timeout_ms);
int sgslufReadEnabled_exit(GSLUCTX *ctx, int sd, uint32_t timeout_ms);
int sgslufWriteEnabled(GSLUCTX *ctx, int sd, uint32_t timeout_ms);
uint32_t sgslunTimevalToMs(GSLUCTX *ctx, const GsluTimeval *tv);
int sgsluSleep(GSLUCTX *ctx, uint32_t ms);

/* File helpers of this layer. A template ending in XXXXXX becomes a unique
 * file name in place; the file is made (empty, owner-only) so that nobody
 * else can take the name before the caller opens it: 0, or -1 when no name
 * can be made. */
int sgslufMakeTempName(char *name_template);
/* Deletes a file: 0, or -1. */
int sgslufRemoveFile(const char *path);
/* Switches an endpoint to non-blocking mode: 0; 2 for a null endpoint or a
 * failure. */
int sgslufSetNonBlocking(GSLUCTX *ctx, CommEndpoint *ep);

#ifdef __cplusplus
}
#endif

#endif
