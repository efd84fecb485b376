/* The certificate toolkit: certificates, names, CRLs, lists, extensions. */
#ifndef QELZT_KITS_CERT_TOOLKIT_H
#define QELZT_KITS_CERT_TOOLKIT_H

#include "kits/cert_crl.h"
#include "kits/cert_error_log.h"
#include "kits/cert_extensions.h"
#include "kits/cert_list.h"
#include "kits/cert_name.h"
#include "kits/cert_object.h"
#include "kits/cert_types.h"

#endif
