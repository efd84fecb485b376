// The records behind the LDAP programming interface: the session, its
// outstanding requests, its connections, the server records they are opened
// to, and received messages with their chains. Only the protocol layer sees
// their fields; callers hold them as opaque pointers (include/ldap.h).
#pragma once

#include <cstdint>

#include "dirclient/ber/sockbuf.h"
#include "dirclient/runtime/gslu_context.h"
#include "dirclient/runtime/sgslu_group.h"
#include "dirclient/runtime/sgslu_spin.h"
#include "ldap.h"

// Request statuses.
enum : uint32_t {
  kReqCompleted = 0,
  kReqInProgress = 1,
  kReqChasingRefs = 2,
  kReqNotConnected = 3,
  kReqWriting = 4,
};

// Connection statuses.
enum : uint32_t {
  kConnNeedSocket = 1,
  kConnConnecting = 2,
  kConnConnected = 3,
};

// The session's port when it was created with a number outside 1..65535:
// its default connection is refused with 89.
constexpr uint32_t kNoSuchPort = 0xFFFFFFFFU;

// Session flag: the session has a default socket buffer.
constexpr uint32_t kLdHasDefaultSockbuf = 0x10;
// Session option bit: referrals are chased.
constexpr uint32_t kLdOptChaseReferrals = 0x08;

struct LDAPServer {
  char* host;     // may be null
  char* second;   // second text of the record; unused on our roads
  uint32_t port;
  uint32_t flags;  // bit 0: SSL
  LDAPServer* next;
};

// A connection lives while anything refers to it: the session's default
// pointer, each request sent (or waiting to be sent) on it, and a reader or
// wait that is using it. Closing it (a failed stream, a refused bind, a forced
// release) takes it off the session's list at once; the record goes with its
// last reference.
struct LDAPConn {
  Sockbuf* sb;  // owned
  uint32_t version;
  int32_t refcnt;
  char* lastused;  // generalized time, owned
  uint32_t status;     // kConnNeedSocket once closed
  LDAPServer* server;  // owned, detached from the list it came from
  char* bound_dn;      // owned
  uint32_t bound;
  LDAPConn* next;
  // Message id of the bind that a new referral connection sends first; while
  // it is unanswered, requests for this connection wait (kReqNotConnected).
  uint32_t binding;
  // Why the connection was closed (an LDAP result code, 0 while open): the
  // result of every request still waiting on it.
  uint32_t fail_code;
};

// What a request is for: the caller's operation (or a referral child of one),
// or one step of the bind a new referral connection makes, whose answer is
// handled inside the library and never handed to a caller.
enum : uint32_t {
  kReqCaller = 0,
  kReqRebind = 1,       // the bind itself
  kReqRebindCheck = 2,  // the extended operation that precedes a checked simple bind
};

struct LDAPRequest {
  uint32_t msgid;
  uint32_t status;
  int32_t outrefcnt;
  uint32_t origid;
  uint32_t parentcnt;
  uint32_t res_errno;
  char* res_error;
  char* res_matched;
  BerElement* ber;  // owned; rewound for reading after an initial send
  LDAPConn* conn;   // holds one reference
  char* binddn;     // owned
  LDAPRequest* parent;
  LDAPRequest* sibling;
  LDAPRequest* prev;
  LDAPRequest* next;
  LDAPRequest* child;
  uint32_t last_type;  // protocol-op tag of the last response received
  // Holders of the record: the session's request list while it is listed,
  // and a reader that is working on it. The record, its element and its
  // connection reference go with the last one.
  int32_t refcnt;
  uint32_t kind;      // kReqCaller, kReqRebind or kReqRebindCheck
  uint32_t answered;  // its own final response has arrived (or it has failed)
  uint32_t finished;  // counted off its parent's outstanding referrals
  uint32_t merged;    // holds a result merged from a child
  uint32_t listed;    // on the session's request list
  char* secret;       // rebind steps: the password still to send, wiped when freed
};

struct ldapmsg {
  int32_t msgid;
  uint32_t type;
  BerElement* ber;  // owned; positioned at the protocol operation
  ldapmsg* chain;   // next message of the same response
  ldapmsg* next;    // next chain of the session's response list
  uint32_t time;    // set and read only by a result cache
};

// Filter-configuration record (released with the session).
struct LDAPFiltItem {
  char* text1;
  char* text2;
  LDAPFiltItem* next;
};
struct LDAPFiltGroup {
  char* text1;
  char* text2;
  char* text3;
  LDAPFiltItem* items;
  LDAPFiltGroup* next;
};
struct ldap_filt_desc {
  LDAPFiltGroup* groups;
  char* texts[4];
};

struct ldap {
  uint32_t flags;
  Sockbuf* sb;  // the default connection's socket buffer
  char* ld_host;
  int32_t version;
  uint8_t ber_options;
  uint32_t deref;
  uint32_t timelimit;
  uint32_t sizelimit;
  LDAPFiltDesc* filtdesc;
  uint32_t ld_errno;
  char* ld_error;
  char* ld_matched;
  uint32_t msgid;
  LDAPRequest* requests;
  ldapmsg* responses;
  uint32_t* abandoned;  // ended by 0xFFFFFFFF, or null
  void* cache;          // result cache (LDAPCache), null until enabled
  int32_t hoplimit;
  uint32_t options;
  char* host;
  uint32_t port;
  LDAPConn* defconn;
  LDAPConn* conns;
  DescriptorGroup* readgroup;
  DescriptorGroup* workgroup;
  LDAP_REBINDPROC rebindproc;
  void* rebind_info;
  LDAPControl** sctrls;  // deep copy of option 18
  GSLUCTX* ctx;          // the context the session was created in
  void* sasl;
  uint32_t refcache_opt;
  uint32_t refcache_state;
  void* refcache;
  // What the SSL set-up of the default connection asked for (owned); later
  // connections of the session are made secure the same way.
  struct GslcsslParams* ssl_params;
  // How long a wait for an answer checks without sleeping first.
  SgsluSpinState wait_spin;
};

// A caller's SASL credentials.
struct SaslCredHandle {
  uint32_t type;  // 1 DIGEST-MD5, 2 EXTERNAL
  char* password;
  char* realm;
  char* authzid;
  char* secprops;
  uint32_t normalize_dn;
};

// One attribute of an entry with its values, in one block with its name, its
// pointer array and its values.
struct LDAPAttrVals {
  char* name;
  struct berval** vals;  // null-terminated
};
