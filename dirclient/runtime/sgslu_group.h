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
void sgslunGroupAdd(GSLUCTX *ctx, DescriptorGroup *g, const CommEndpoint *ep);
void sgslunGroupRemove(GSLUCTX *ctx, DescriptorGroup *g, const CommEndpoint *ep);
void sgslunGroupClear(GSLUCTX *ctx, DescriptorGroup *g);
int sgslunGroupIsSet(GSLUCTX *ctx, const DescriptorGroup *g, const CommEndpoint *ep);
/* Waits until a member is readable; a time-out of 0 waits without limit. */
int sgslunpGroupPoll(GSLUCTX *ctx, DescriptorGroup *g, uint32_t timeout_ms);
/* Single waits; a time-out of 0 only checks. */
int sgslunWaitReadable(GSLUCTX *ctx, const CommEndpoint *ep, uint32_t timeout_ms);
int sgslunWaitWritable(GSLUCTX *ctx, const CommEndpoint *ep, uint32_t timeout_ms);
int sgslufReadEnabled_exit(GSLUCTX *ctx, int sd, uint32_t timeout_ms);
int sgslufWriteEnabled(GSLUCTX *ctx, int sd, uint32_t timeout_ms);
uint32_t sgslunTimevalToMs(GSLUCTX *ctx, const GsluTimeval *tv);
int sgsluSleep(GSLUCTX *ctx, uint32_t ms);

#ifdef __cplusplus
}
#endif

#endif
