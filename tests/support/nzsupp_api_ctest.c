/* The exported support interface used from C through nzsupp.h alone,
 * linked against the shared library only. */
#include <stdio.h>
#include <string.h>

#include "nzsupp.h"

#define CHECK(cond)                                          \
  do {                                                       \
    if (!(cond)) {                                           \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                              \
    }                                                        \
  } while (0)

int main(void) {
  void* gbl = NULL;
  CHECK(nzsuppni_nl_init(NULL, &gbl, 1) == 0);
  CHECK(gbl != NULL);

  char msg[NZSUPP_MESSAGE_MAX];
  CHECK(nzsuppls_lmss_sprintf(&gbl, NULL, msg, 29250u) > 0);
  CHECK(strcmp(msg, "Unknown error: 29250") == 0);
  CHECK(nzsuppls_lmss_sprintf(&gbl, NULL, msg, 28750u) > 0);
  CHECK(strncmp(msg, "NZ MESSAGE NOT FOUND", 20) != 0);

  nzsupptw_trace_write(gbl, NULL, 2, "no trace configured: dropped\n");
  nzsuppti_trace_init(gbl, "main");
  nzsuppte_trace_exit(gbl, "main");

  CHECK(sizeof nzdacvalue == 20);
  CHECK(nzsuppnt_nl_term(NULL, gbl) == 0);
  return 0;
}
