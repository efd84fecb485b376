/* Basic Encoding Rules: the element that every LDAP message is encoded into
 * and decoded from, counted byte strings, and the printf- and scanf-style
 * format languages over them.
 *
 * Readers return the tag they read, or LBER_ERROR (0xFFFFFFFF) on failure;
 * writers return the number of octets written, or -1. The qel_ldap_ber_
 * functions take a client context handle first (null: the process context);
 * each ber_ function is its qel_ldap_ber_ twin with a null handle. */
#ifndef QELZT_LBER_H
#define QELZT_LBER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ber_tag_t;
typedef uint32_t ber_len_t;
typedef int32_t ber_int_t;
typedef int32_t ber_slen_t;
typedef uint32_t ber_uint_t;

#define LBER_ERROR ((ber_tag_t)0xFFFFFFFFU)
#define LBER_DEFAULT ((ber_tag_t)0xFFFFFFFFU)

/* Universal tags. */
#define LBER_BOOLEAN ((ber_tag_t)0x01U)
#define LBER_INTEGER ((ber_tag_t)0x02U)
#define LBER_BITSTRING ((ber_tag_t)0x03U)
#define LBER_OCTETSTRING ((ber_tag_t)0x04U)
#define LBER_NULL ((ber_tag_t)0x05U)
#define LBER_ENUMERATED ((ber_tag_t)0x0AU)
#define LBER_SEQUENCE ((ber_tag_t)0x30U)
#define LBER_SET ((ber_tag_t)0x31U)

/* Tag classes and the constructed bit, for building context tags. */
#define LBER_CLASS_UNIVERSAL ((ber_tag_t)0x00U)
#define LBER_CLASS_APPLICATION ((ber_tag_t)0x40U)
#define LBER_CLASS_CONTEXT ((ber_tag_t)0x80U)
#define LBER_CLASS_PRIVATE ((ber_tag_t)0xC0U)
#define LBER_PRIMITIVE ((ber_tag_t)0x00U)
#define LBER_CONSTRUCTED ((ber_tag_t)0x20U)

/* Element options: minimal lengths when sequences and sets are closed (the
 * default of every LDAP session); 8 is kept and reported, nothing more. */
#define LBER_USE_DER 0x04
#define LBER_OPT_KEEP 0x08

/* Option queries of ber_get_option. */
#define LBER_OPT_REMAINING_BYTES 1
#define LBER_OPT_TOTAL_BYTES 2
#define LBER_OPT_BYTES_TO_WRITE 16

/* Dump modes of ber_dump: 1 what is left to read, else what was written. */
#define LBER_DUMP_UNREAD 1
#define LBER_DUMP_WRITTEN 0

/* A counted byte string. Every decoder stores one NUL after the bytes (not
 * counted) so textual values can be used as strings. */
typedef struct berval {
  ber_len_t bv_len;
  char *bv_val;
} BerValue;

typedef struct BerElement BerElement;
typedef struct ClientCtx ClientCtx;

/* Element life and copies. */
BerElement *ber_alloc_t(int options);
void ber_free(BerElement *ber, int freebuf);
BerElement *ber_init(struct berval *bv);
int ber_flatten(BerElement *ber, struct berval **bvPtr);
void ber_bvfree(struct berval *bv);
/* Frees one block the decoder allocated (a text, a bit string, a value array). */
void ber_memfree(void *block);
void ber_bvecfree(struct berval **bvec);
struct berval *ber_bvdup(const struct berval *bv);
void ber_dump(BerElement *ber, int mode);
int ber_get_option(BerElement *ber, int option, ber_uint_t *value);

/* Decoding. */
ber_tag_t ber_get_tag(BerElement *ber);
ber_tag_t ber_peek_tag(BerElement *ber, ber_len_t *len);
ber_tag_t ber_skip_tag(BerElement *ber, ber_len_t *len);
ber_tag_t ber_get_int(BerElement *ber, ber_int_t *num);
ber_tag_t ber_get_boolean(BerElement *ber, ber_int_t *boolval);
ber_tag_t ber_get_ostring(BerElement *ber, struct berval **bv);
ber_tag_t ber_first_element(BerElement *ber, ber_len_t *len, char **last);
ber_tag_t ber_next_element(BerElement *ber, ber_len_t *len, char *last);
ber_tag_t ber_scanf(BerElement *ber, const char *fmt, ...);

/* Encoding. */
int ber_put_int(BerElement *ber, ber_int_t num, ber_tag_t tag);
int ber_put_enum(BerElement *ber, ber_int_t num, ber_tag_t tag);
int ber_put_boolean(BerElement *ber, ber_int_t boolval, ber_tag_t tag);
int ber_put_ostring(BerElement *ber, const char *str, ber_len_t len, ber_tag_t tag);
int ber_put_string(BerElement *ber, const char *str, ber_tag_t tag);
int ber_put_null(BerElement *ber, ber_tag_t tag);
int ber_start_seq(BerElement *ber, ber_tag_t tag);
int ber_start_set(BerElement *ber, ber_tag_t tag);
int ber_put_seq(BerElement *ber);
int ber_put_set(BerElement *ber);
int ber_printf(BerElement *ber, const char *fmt, ...);

/* The same with a client context handle. They answer 89 (parameter error)
 * for a missing element, out-parameter or format, or when no context can be
 * had; the pointer results are then null. */
BerElement *qel_ldap_ber_alloc_t(ClientCtx *handle, int options);
int qel_ldap_ber_free(ClientCtx *handle, BerElement *ber, int freebuf);
BerElement *qel_ldap_ber_init(ClientCtx *handle, struct berval *bv);
int qel_ldap_ber_flatten(ClientCtx *handle, BerElement *ber, struct berval **bvPtr);
void qel_ldap_ber_bvfree(ClientCtx *handle, struct berval *bv);
void qel_ldap_ber_dump(ClientCtx *handle, BerElement *ber, int mode);
ber_tag_t qel_ldap_ber_get_tag(ClientCtx *handle, BerElement *ber);
ber_tag_t qel_ldap_ber_peek_tag(ClientCtx *handle, BerElement *ber, ber_len_t *len);
ber_tag_t qel_ldap_ber_skip_tag(ClientCtx *handle, BerElement *ber, ber_len_t *len);
ber_tag_t qel_ldap_ber_get_int(ClientCtx *handle, BerElement *ber, ber_int_t *num);
ber_tag_t qel_ldap_ber_get_boolean(ClientCtx *handle, BerElement *ber, ber_int_t *boolval);
ber_tag_t qel_ldap_ber_get_ostring(ClientCtx *handle, BerElement *ber, struct berval **bv);
ber_tag_t qel_ldap_ber_scanf(ClientCtx *handle, BerElement *ber, const char *fmt, ...);
int qel_ldap_ber_put_int(ClientCtx *handle, BerElement *ber, ber_int_t num, ber_tag_t tag);
int qel_ldap_ber_put_boolean(ClientCtx *handle, BerElement *ber, ber_int_t boolval, ber_tag_t tag);
int qel_ldap_ber_put_ostring(ClientCtx *handle, BerElement *ber, const char *str, ber_len_t len, ber_tag_t tag);
int qel_ldap_ber_start_seq(ClientCtx *handle, BerElement *ber, ber_tag_t tag);
int qel_ldap_ber_put_seq(ClientCtx *handle, BerElement *ber);
int qel_ldap_ber_end_seq(ClientCtx *handle, BerElement *ber);
int qel_ldap_ber_printf(ClientCtx *handle, BerElement *ber, const char *fmt, ...);

#ifdef __cplusplus
}
#endif

#endif
