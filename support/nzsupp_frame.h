/*
 * nzsupp_frame.h: inner side of the exported frame: the two constant
 * function tables, message texts by error number and the bounded message
 * formatter for the library's own callers.
 */
#ifndef QELZT_SUPPORT_NZSUPP_FRAME_H
#define QELZT_SUPPORT_NZSUPP_FRAME_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "nzsupp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The tables handed to the security component; every slot is filled except
 * the network table's closing one, which stays null. */
extern const nzosNetFuncTable nzsupp_net_func_table;
extern const nzosLdapFuncTable nzsupp_ldap_func_table;

/* The descriptor nzsuppni_nl_init starts a network global from. */
struct nlstdparams;
void nzsupp_fill_descriptor(struct nlstdparams* out, int32_t thread_mode);

/* Facility numbers of the message lookup. */
enum { NZSUPP_FAC_LOW = 36, NZSUPP_FAC_NZ = 22 };

/*
 * Text of an error number into buf (256 bytes): the facility's text, else
 * "NZ MESSAGE NOT FOUND: %d" (numbers below 11760 and 28750-29249) or
 * "Unknown error: %d" (all others), filled with the number. Returns buf.
 */
char* nzsuppgm_get_message(void* holder, void* unused, uint32_t error_number, char* buf);

/*
 * Bounded form: formats into dest of dest_size bytes (always terminated when
 * dest_size > 0). arg_kinds lists the arguments that follow, one letter each:
 * 'd' a signed int (also for %c), 'u' an unsigned int (%u %x %X %o), 's' a
 * text. The message text is used as a format only when its conversions are
 * exactly these, in this order; any other text is copied as it stands.
 * Returns the characters written (not counting the terminator), or -1.
 */
int nzsupplvs_lmss_vsnprintf(void* holder, void* unused, char* dest, size_t dest_size, uint32_t error_number,
                             const char* arg_kinds, va_list args);
int nzsuppls_lmss_snprintf(void* holder, void* unused, char* dest, size_t dest_size, uint32_t error_number,
                           const char* arg_kinds, ...);

/* The exported formatter with a prepared argument list. */
int nzsupplvs_lmss_vsprintf(void* holder, void* unused, char* dest, uint32_t error_number, va_list args);

/*
 * The argument kinds a format takes (letters as above), or -1 when it holds
 * a conversion that is never accepted (%n, "*", positional, floating point,
 * pointers, length modifiers). kinds must hold 64 bytes.
 */
int nzsupp_format_kinds(const char* format, char* kinds, size_t kinds_size);

#ifdef __cplusplus
}
#endif

#endif /* QELZT_SUPPORT_NZSUPP_FRAME_H */
