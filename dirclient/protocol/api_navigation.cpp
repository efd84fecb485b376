// Programming interface: walking results, attributes, values and controls.
#include "dirclient/protocol/api_frame.h"

extern "C" {

int qel_ldap_msgfree(ClientCtx* hdl, LDAPMessage* lm) {
  QEL_FRAME("qel_ldap_msgfree", LDAP_PARAM_ERROR);
  return gslcmsf_MessageFree(hdl, lm);
}
int ldap_msgfree(LDAPMessage* lm) {
  PUB_FRAME("ldap_msgfree");
  return qel_ldap_msgfree(nullptr, lm);
}

LDAPMessage* qel_ldap_first_entry(ClientCtx* hdl, LDAP* ld, LDAPMessage* chain) {
  QEL_FRAME("qel_ldap_first_entry", nullptr);
  return gslcgmf_FirstEntry(hdl, ld, chain);
}
LDAPMessage* ldap_first_entry(LDAP* ld, LDAPMessage* chain) {
  PUB_FRAME("ldap_first_entry");
  return qel_ldap_first_entry(nullptr, ld, chain);
}

LDAPMessage* qel_ldap_first_message(ClientCtx* hdl, LDAP* ld, LDAPMessage* chain) {
  QEL_FRAME("qel_ldap_first_message", nullptr);
  return gslcgmy_FirstMessage(hdl, ld, chain);
}
LDAPMessage* ldap_first_message(LDAP* ld, LDAPMessage* chain) {
  PUB_FRAME("ldap_first_message");
  return qel_ldap_first_message(nullptr, ld, chain);
}

LDAPMessage* qel_ldap_first_reference(ClientCtx* hdl, LDAP* ld, LDAPMessage* chain) {
  QEL_FRAME("qel_ldap_first_reference", nullptr);
  return gslcgmq_FirstReference(hdl, ld, chain);
}
LDAPMessage* ldap_first_reference(LDAP* ld, LDAPMessage* chain) {
  PUB_FRAME("ldap_first_reference");
  return qel_ldap_first_reference(nullptr, ld, chain);
}

LDAPMessage* qel_ldap_next_entry(ClientCtx* hdl, LDAP* ld, LDAPMessage* msg) {
  QEL_FRAME("qel_ldap_next_entry", nullptr);
  return gslcgmn_NextEntry(hdl, ld, msg);
}
LDAPMessage* ldap_next_entry(LDAP* ld, LDAPMessage* msg) {
  PUB_FRAME("ldap_next_entry");
  return qel_ldap_next_entry(nullptr, ld, msg);
}

LDAPMessage* qel_ldap_next_message(ClientCtx* hdl, LDAP* ld, LDAPMessage* msg) {
  QEL_FRAME("qel_ldap_next_message", nullptr);
  return gslcgmx_NextMessage(hdl, ld, msg);
}
LDAPMessage* ldap_next_message(LDAP* ld, LDAPMessage* msg) {
  PUB_FRAME("ldap_next_message");
  return qel_ldap_next_message(nullptr, ld, msg);
}

LDAPMessage* qel_ldap_next_reference(ClientCtx* hdl, LDAP* ld, LDAPMessage* msg) {
  QEL_FRAME("qel_ldap_next_reference", nullptr);
  return gslcgms_NextReference(hdl, ld, msg);
}
LDAPMessage* ldap_next_reference(LDAP* ld, LDAPMessage* msg) {
  PUB_FRAME("ldap_next_reference");
  return qel_ldap_next_reference(nullptr, ld, msg);
}

int qel_ldap_count_entries(ClientCtx* hdl, LDAP* ld, LDAPMessage* chain) {
  QEL_FRAME("qel_ldap_count_entries", -1);
  return gslcgmc_CountEntries(hdl, ld, chain);
}
int ldap_count_entries(LDAP* ld, LDAPMessage* chain) {
  PUB_FRAME("ldap_count_entries");
  return qel_ldap_count_entries(nullptr, ld, chain);
}

int qel_ldap_count_messages(ClientCtx* hdl, LDAP* ld, LDAPMessage* chain) {
  QEL_FRAME("qel_ldap_count_messages", -1);
  return gslcgmm_CountMessages(hdl, ld, chain);
}
int ldap_count_messages(LDAP* ld, LDAPMessage* chain) {
  PUB_FRAME("ldap_count_messages");
  return qel_ldap_count_messages(nullptr, ld, chain);
}

int qel_ldap_count_references(ClientCtx* hdl, LDAP* ld, LDAPMessage* chain) {
  QEL_FRAME("qel_ldap_count_references", -1);
  return gslcgmr_CountReferences(hdl, ld, chain);
}
int ldap_count_references(LDAP* ld, LDAPMessage* chain) {
  PUB_FRAME("ldap_count_references");
  return qel_ldap_count_references(nullptr, ld, chain);
}

int qel_ldap_parse_reference(ClientCtx* hdl, LDAP* ld, LDAPMessage* ref, char*** referralsp, LDAPControl*** serverctrlsp, int freeit) {
  QEL_FRAME("qel_ldap_parse_reference", LDAP_PARAM_ERROR);
  int rc = gslcgmp_ParseReference(hdl, ld, ref, referralsp, serverctrlsp);
  if (freeit) gslcmsf_MessageFree(hdl, ref);
  return rc;
}
int ldap_parse_reference(LDAP* ld, LDAPMessage* ref, char*** referralsp, LDAPControl*** serverctrlsp, int freeit) {
  PUB_FRAME("ldap_parse_reference");
  return qel_ldap_parse_reference(nullptr, ld, ref, referralsp, serverctrlsp, freeit);
}

int qel_ldap_msgtype(ClientCtx* hdl, LDAPMessage* lm) {
  QEL_FRAME("qel_ldap_msgtype", -1);
  return gslcgmt_MsgType(hdl, nullptr, lm);
}
int ldap_msgtype(LDAPMessage* lm) {
  PUB_FRAME("ldap_msgtype");
  return qel_ldap_msgtype(nullptr, lm);
}

int qel_ldap_msgid(ClientCtx* hdl, LDAPMessage* lm) {
  QEL_FRAME("qel_ldap_msgid", -1);
  return gslcgmi_MsgId(hdl, nullptr, lm);
}
int ldap_msgid(LDAPMessage* lm) {
  PUB_FRAME("ldap_msgid");
  return qel_ldap_msgid(nullptr, lm);
}

char* qel_ldap_first_attribute(ClientCtx* hdl, LDAP* ld, LDAPMessage* entry, BerElement** ber) {
  QEL_FRAME("qel_ldap_first_attribute", nullptr);
  return gslcgaf_LdapFirstAttribute(hdl, ld, entry, ber);
}
char* ldap_first_attribute(LDAP* ld, LDAPMessage* entry, BerElement** ber) {
  PUB_FRAME("ldap_first_attribute");
  return qel_ldap_first_attribute(nullptr, ld, entry, ber);
}

char* qel_ldap_next_attribute(ClientCtx* hdl, LDAP* ld, LDAPMessage* entry, BerElement* ber) {
  QEL_FRAME("qel_ldap_next_attribute", nullptr);
  return gslcgan_LdapNextAttribute(hdl, ld, entry, ber);
}
char* ldap_next_attribute(LDAP* ld, LDAPMessage* entry, BerElement* ber) {
  PUB_FRAME("ldap_next_attribute");
  return qel_ldap_next_attribute(nullptr, ld, entry, ber);
}

char* qel_ldap_get_dn(ClientCtx* hdl, LDAP* ld, LDAPMessage* entry) {
  QEL_FRAME("qel_ldap_get_dn", nullptr);
  return gslcgng_GetDn(hdl, ld, entry);
}
char* ldap_get_dn(LDAP* ld, LDAPMessage* entry) {
  PUB_FRAME("ldap_get_dn");
  return qel_ldap_get_dn(nullptr, ld, entry);
}

char** qel_ldap_get_values(ClientCtx* hdl, LDAP* ld, LDAPMessage* entry, const char* attr) {
  QEL_FRAME("qel_ldap_get_values", nullptr);
  return gslcgvg_GetValues(hdl, ld, entry, attr);
}
char** ldap_get_values(LDAP* ld, LDAPMessage* entry, const char* attr) {
  PUB_FRAME("ldap_get_values");
  return qel_ldap_get_values(nullptr, ld, entry, attr);
}

struct berval** qel_ldap_get_values_len(ClientCtx* hdl, LDAP* ld, LDAPMessage* entry, const char* attr) {
  QEL_FRAME("qel_ldap_get_values_len", nullptr);
  return gslcgvl_GetValuesLen(hdl, ld, entry, attr);
}
struct berval** ldap_get_values_len(LDAP* ld, LDAPMessage* entry, const char* attr) {
  PUB_FRAME("ldap_get_values_len");
  return qel_ldap_get_values_len(nullptr, ld, entry, attr);
}

int qel_ldap_count_values(ClientCtx* hdl, char** vals) {
  QEL_FRAME("qel_ldap_count_values", LDAP_PARAM_ERROR);
  return gslcgvc_CountValues(hdl, reinterpret_cast<void**>(vals));
}
int ldap_count_values(char** vals) {
  PUB_FRAME("ldap_count_values");
  return qel_ldap_count_values(nullptr, vals);
}

int qel_ldap_count_values_len(ClientCtx* hdl, struct berval** vals) {
  QEL_FRAME("qel_ldap_count_values_len", LDAP_PARAM_ERROR);
  return gslcgvc_CountValues(hdl, reinterpret_cast<void**>(vals));
}
int ldap_count_values_len(struct berval** vals) {
  PUB_FRAME("ldap_count_values_len");
  return qel_ldap_count_values_len(nullptr, vals);
}

int qel_ldap_value_free(ClientCtx* hdl, char** vals) {
  QEL_FRAME("qel_ldap_value_free", LDAP_PARAM_ERROR);
  return gslcgvf_ValueFree(hdl, vals);
}
int ldap_value_free(char** vals) {
  PUB_FRAME("ldap_value_free");
  return qel_ldap_value_free(nullptr, vals);
}

int qel_ldap_value_free_len(ClientCtx* hdl, struct berval** vals) {
  QEL_FRAME("qel_ldap_value_free_len", LDAP_PARAM_ERROR);
  return gslcgvf_ValueFreeLen(hdl, vals);
}
int ldap_value_free_len(struct berval** vals) {
  PUB_FRAME("ldap_value_free_len");
  return qel_ldap_value_free_len(nullptr, vals);
}

int qel_ldap_get_entry_controls(ClientCtx* hdl, LDAP* ld, LDAPMessage* entry, LDAPControl*** ctrls) {
  QEL_FRAME("qel_ldap_get_entry_controls", LDAP_PARAM_ERROR);
  return gslcctge_GetEntryControls(hdl, ld, entry, ctrls);
}
int ldap_get_entry_controls(LDAP* ld, LDAPMessage* entry, LDAPControl*** ctrls) {
  PUB_FRAME("ldap_get_entry_controls");
  return qel_ldap_get_entry_controls(nullptr, ld, entry, ctrls);
}

void qel_ldap_control_free(ClientCtx* hdl, LDAPControl* ctrl) {
  QEL_FRAME("qel_ldap_control_free", );
  gslcctf_ControlFree(hdl, ctrl);
}
void ldap_control_free(LDAPControl* ctrl) {
  PUB_FRAME("ldap_control_free");
  qel_ldap_control_free(nullptr, ctrl);
}

void qel_ldap_controls_free(ClientCtx* hdl, LDAPControl** ctrls) {
  QEL_FRAME("qel_ldap_controls_free", );
  gslcctc_ControlsFree(hdl, ctrls);
}
void ldap_controls_free(LDAPControl** ctrls) {
  PUB_FRAME("ldap_controls_free");
  qel_ldap_controls_free(nullptr, ctrls);
}

}  // extern "C"
