// Where the process record is published for every thread.
#pragma once

#include "dirclient/runtime/gslu_context.h"

namespace gslu {
// The published process record, or null. Takes no lock of this library.
GSLUCTX *registry_lookup();
// Publishes the record under "GSLUCTX"; false when that fails.
bool registry_save(GSLUCTX *ctx);
// Withdraws the record when it is the published one.
void registry_remove(GSLUCTX *ctx);
}  // namespace gslu
