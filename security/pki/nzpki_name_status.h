/* NZ statuses of the name records and text renderers beyond those of the
 * security context (support/nzctx_status.h). */
#ifndef QELZT_SECURITY_PKI_NZPKI_NAME_STATUS_H
#define QELZT_SECURITY_PKI_NZPKI_NAME_STATUS_H

#include "support/nzctx_status.h"

#define NZERROR_CERT_FIELDS 28755u    /* the toolkit cannot give a certificate's fields or a name's AVAs */
#define NZERROR_DN_ARGUMENT 28782u    /* reversed DN: no context or an empty DN */
#define NZERROR_NO_SUCH_ATTR 28789u   /* a user-info record holds no entry of the kind */
#define NZERROR_TOOLKIT_NO_MEMORY 1792u /* no memory to narrow a BMPString value */

#endif
