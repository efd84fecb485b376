/* A wait for a readable member of a group that first checks the group
 * without sleeping for a short while. An answer from a nearby server often
 * comes within a fraction of a millisecond; a thread that went to sleep for
 * it pays the wake-up on top, and so does the server, whose write has to
 * wake the sleeper. The check is bounded and adapts to the connection: it is
 * kept while answers come within the bound and cut by half for every answer
 * that took longer, down to nothing. It is never made with one processor
 * only (the server could not run meanwhile) nor through the caller's select
 * callback, and only so many threads of the process make it at a time. */
#ifndef QELZT_DIRCLIENT_RUNTIME_SGSLU_SPIN_H
#define QELZT_DIRCLIENT_RUNTIME_SGSLU_SPIN_H

#include <stdint.h>

#include "dirclient/runtime/gslu_context.h"
#include "dirclient/runtime/sgslu_group.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Held by the waiter, one per session; all zero is the starting state. */
typedef struct SgsluSpinState {
  uint32_t slow_answers; /* answers in a row that came after the bound */
} SgsluSpinState;

/* The longest check without sleeping, in microseconds, and the number of
 * slow answers in a row after which a wait sleeps at once. */
#define SGSLU_SPIN_MAX_US 200U
#define SGSLU_SPIN_SLOW_CAP 8U

/* As sgslunpGroupPoll (0 ready, 8 time-out, 2 error; 3 for a null group),
 * with the check first; a null state checks nothing. The check never
 * outlasts the time-out, and groups of more than 16 members are not
 * checked. */
int sgslunpGroupPollSpun(GSLUCTX *ctx, DescriptorGroup *g, uint32_t timeout_ms, SgsluSpinState *state);

/* How many threads of the process may check at a time: half the
 * processors it may use besides one, at least one; 0 with one processor. */
uint32_t sgsluSpinnersAllowed(void);
/* A thread takes one of those places before it checks (1, or 0 when all are
 * taken and it must sleep at once) and gives it back after. */
int sgsluSpinSlotTake(void);
void sgsluSpinSlotGive(void);

#ifdef __cplusplus
}
#endif

#endif
