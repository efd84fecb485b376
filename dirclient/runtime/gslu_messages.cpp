#include "dirclient/runtime/gslu_messages.h"

namespace gslu {

bool messages_open(GSLUCTX *) { return true; }

void messages_close(GSLUCTX *) {}

}  // namespace gslu
