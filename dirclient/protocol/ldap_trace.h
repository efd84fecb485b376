// Trace lines of the protocol layer. Lines are formatted here with a fixed
// format and handed to the runtime's trace as finished lines; nothing is
// formatted for a level the filter drops.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dirclient/runtime/gslu_trace.h"

namespace ldapint {

template <typename... A>
inline void trace(GSLUCTX* ctx, uint32_t level, const char* fmt, A... args) {
  if (!gslutLevelPasses(level)) return;
  if constexpr (sizeof...(A) == 0) {
    gslutTrace(ctx, level, fmt);
  } else {
    char line[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    std::snprintf(line, sizeof line, fmt, args...);
#pragma GCC diagnostic pop
    gslutTrace(ctx, level, line);
  }
}

// Function-entry and progress lines.
template <typename... A>
inline void ftrace(GSLUCTX* ctx, const char* fmt, A... args) {
  trace(ctx, GSLU_TRC_FUNC, fmt, args...);
}

// A text for a trace argument that may be null.
inline const char* nz(const char* s) { return s ? s : "(null)"; }

}  // namespace ldapint
