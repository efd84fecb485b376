// ExtendedRequest and ExtendedResponse: a request named by an OID with an
// optional value, answered by a result with an optional name and value.
#pragma once

#include "dirclient/protocol/ldap_records.h"

int gslcexe_ExtendedOperation(ClientCtx* hdl, LDAP* ld, const char* oid, struct berval* value, LDAPControl** sctrls,
                              LDAPControl** cctrls, int* msgidp);
int gslcexp_ParseExtendedResult(ClientCtx* hdl, LDAP* ld, LDAPMessage* res, char** retoid, struct berval** retdata,
                                int freeit);
int gslcexs_ExtendedOperationS(ClientCtx* hdl, LDAP* ld, const char* oid, struct berval* value, LDAPControl** sctrls,
                               LDAPControl** cctrls, char** retoid, struct berval** retdata);
