// Re-encoding a request for a referral (new message id, DN and, for a
// search, scope) and encoding the merged result of a request tree.
#pragma once

#include <cstdint>

#include "dirclient/protocol/ldap_records.h"

// old: positioned at the start of its message. The operation is closed at
// its own end and the old message's controls follow it as controls of the new
// message. 0 with *out set; 84, 90, 83 or 89.
int gslcber_ReEncodeRequest(ClientCtx* hdl, LDAP* ld, BerElement* old, uint32_t msgid, LDAPURLDesc* url,
                            BerElement** out);
// Initialises *ber with the merged result of req; the operation's tag with
// the element positioned at it, or -1.
int gslcbeb_BuildResultBer(ClientCtx* hdl, LDAP* ld, BerElement* ber, LDAPRequest* req);
