/* Name objects of the certificate toolkit (X.501 Names). */
#ifndef QELZT_KITS_CERT_NAME_H
#define QELZT_KITS_CERT_NAME_H

#include "kits/cert_types.h"

#ifdef __cplusplus
extern "C" {
#endif

int C_CreateNameObject(TK_NAME_OBJ *name);
/* Destroys a name made by C_CreateNameObject and clears the holder. Names
 * owned by a certificate or CRL are refused (TK_E_ARGUMENT) and stay alive. */
void C_DestroyNameObject(TK_NAME_OBJ *name);

int C_GetNameAvaCount(TK_NAME_OBJ name, unsigned int *count);
int C_GetNameAVA(TK_NAME_OBJ name, unsigned int index, TK_AVA *ava);
/* Appends an AVA. type: OID content octets; valueTag one of TK_TAG_*;
 * flag as in TK_AVA. A PrintableString value with a character outside that
 * set, an IA5String value above 0x7F and a BMPString of odd byte length are
 * refused with TK_E_VALUE. For a BMPString valueLen counts bytes here. */
int C_AddNameAVA(TK_NAME_OBJ name, const unsigned char *type, unsigned int typeLen,
                 unsigned int valueTag, const unsigned char *value, unsigned int valueLen,
                 unsigned int flag);

/* The DER of the name, owned by the object. */
int C_GetNameDER(TK_NAME_OBJ name, unsigned char **der, unsigned int *len);
/* Replaces the name with the one encoded in der; the whole input must be one
 * Name (trailing bytes: TK_E_ENCODING). */
int C_SetNameDER(TK_NAME_OBJ name, const unsigned char *der, unsigned int len);

/* X.500 comparison of two names (canonical form: case and inner blanks of
 * string values do not matter). 0 when equal, 1 when different, a status
 * other than 1 on failure. */
int C_CompareName(TK_NAME_OBJ a, TK_NAME_OBJ b);

/* The name as one string: RDNs from the last to the first, separated by ",",
 * the AVAs of one RDN joined by "+" in their encoded order, each written as
 * short type name (or dotted OID), "=" and the value in UTF-8; a control byte
 * is written as a backslash and two hex digits, so the text never holds a NUL
 * or a line break. The string is kept in the object; the caller does not free
 * it. */
int C_GetNameString(TK_NAME_OBJ name, const char **string);

/* PrintableString character set of X.680: letters, digits, space and
 * ' ( ) + , - . / : = ?. Returns 1 when every byte is in the set. */
int C_IsPrintableString(const unsigned char *value, unsigned int len);

#ifdef __cplusplus
}
#endif

#endif
