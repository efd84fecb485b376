// The network global's parameter table: the profile the global loaded.
#include "platform/nl_profile.h"
#include "platform/nlstd.h"

extern "C" const nlpaTable* nlgblfpgt(void* nlgbl) { return nlgbl ? nlgblprofile(nlgbl) : nullptr; }
