// Waiting for results: the response list of a session is looked up first;
// otherwise messages are read from the session's connections (buffered data
// first, then a poll of a copy of the interest group) until the wanted one is
// there or the time-out passes. Also the release of message chains and the
// session's abandoned ids.
#include <chrono>
#include <vector>

#include "dirclient/ber/ber.h"
#include "dirclient/protocol/ldap_alloc.h"
#include "dirclient/protocol/ldap_trace.h"
#include "dirclient/protocol/ldap_records.h"
#include "dirclient/protocol/records.h"
#include "dirclient/protocol/request_core.h"
#include "dirclient/protocol/result_codes.h"
#include "dirclient/protocol/ssl_session.h"
#include "dirclient/runtime/sgslu_group.h"
#include "dirclient/runtime/sgslu_spin.h"

using ldapint::ftrace;

namespace {

bool entry_ref_or_result(uint32_t t) {
  return t == LDAP_RES_SEARCH_ENTRY || t == LDAP_RES_SEARCH_REFERENCE || t == LDAP_RES_SEARCH_RESULT;
}

// Milliseconds of a time-out; 0 means no limit. A time-out below one
// millisecond but above zero counts as one millisecond.
uint64_t timeout_ms(const struct timeval* tv) {
  if (!tv) return 0;
  if (tv->tv_sec < 0 || tv->tv_usec < 0) return 1;
  uint64_t ms = static_cast<uint64_t>(tv->tv_sec) * 1000 + static_cast<uint64_t>(tv->tv_usec) / 1000;
  if (ms == 0 && (tv->tv_sec || tv->tv_usec)) ms = 1;
  return ms;
}

// One message read from a connection held for the read, then the requests
// that a closed connection leaves unanswerable are settled.
int read_held(ClientCtx* hdl, LDAP* ld, int msgid, int all, LDAPConn* c, LDAPMessage** res) {
  ++c->refcnt;
  int outcome = gslcmsr_Read1Msg(hdl, ld, msgid, all, c->sb, c, res);
  free_connection(hdl, ld, c, 0, 1);
  settle_requests(hdl, ld);
  return outcome;
}

int wait4msg(ClientCtx* hdl, LDAP* ld, int msgid, int all, struct timeval* timeout, LDAPMessage** res) {
  GSLUCTX* ctx = gslucGetCtx(hdl);
  if (timeout)
    ftrace(ctx, "gslcmsw_Wait4Msg: (timeout %ld sec, %ld usec)\n", static_cast<long>(timeout->tv_sec),
           static_cast<long>(timeout->tv_usec));
  else
    ftrace(ctx, "gslcmsw_Wait4Msg:  (infinite timeout)\n");
  const uint64_t limit = timeout_ms(timeout);
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(limit);
  int outcome = -2;
  for (;;) {
    if (gslutLevelPasses(GSLU_TRC_FUNC)) {
      gslcrqk_DumpConnections(hdl, ld, ld->conns, 1);
      gslcrqd_DumpRequests(hdl, ld);
    }
    // A message already buffered (by the socket buffer, or decoded and
    // held by a security layer) is read before any poll, which would not
    // report it. Bytes that are only the start of a message wait for the
    // poll to report the rest.
    LDAPConn* buffered = nullptr;
    for (LDAPConn* c = ld->conns; c; c = c->next)
      if (c->status == kConnConnected &&
          ((sockbufBuffered(c->sb) > 0 && !(c->sb->sb_flags & SOCKBUF_FLAG_STALLED)) ||
           (c->sb->sb_flags & SOCKBUF_FLAG_LAYER_PENDING) || gslcssl_Pending(c->sb))) {
        buffered = c;
        break;
      }
    if (buffered) {
      outcome = read_held(hdl, ld, msgid, all, buffered, res);
    } else if (LDAPMessage* m = gslcrs_LookupRespLst(hdl, ld, msgid, all)) {
      ftrace(ctx, "gslcmsw_Wait4Msg: %s\n", "Successful in getting result from existing response list");
      *res = m;
      outcome = static_cast<int>(m->type);
    } else {
      ftrace(ctx, "gslcmsw_Wait4Msg: %s\n", "Result not found in existing response list. Polling");
      uint32_t ms = 0;
      if (limit) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        ms = left < 1 ? 1 : static_cast<uint32_t>(std::min<int64_t>(left, UINT32_MAX));
      }
      if (!ld->conns) {
        // Nothing to wait on: no request can be answered.
        ld->ld_errno = LDAP_SERVER_DOWN;
        outcome = -1;
        break;
      }
      sgslunGroupCopy(ld->workgroup, ld->readgroup);
      int p = sgslunpGroupPollSpun(ctx, ld->workgroup, ms, &ld->wait_spin);
      if (p == SGSLU_WAIT_READY) {
        // The ready connections are held while they are read: a read may
        // close or release any of them.
        std::vector<LDAPConn*> ready;
        for (LDAPConn* c = ld->conns; c; c = c->next)
          if (c->status == kConnConnected && c->sb->sb_endpoint &&
              sgslunGroupIsSet(ctx, ld->workgroup, c->sb->sb_endpoint)) {
            ++c->refcnt;
            ready.push_back(c);
          }
        for (LDAPConn* c : ready)
          if (outcome == -2 && c->status == kConnConnected) outcome = read_held(hdl, ld, msgid, all, c, res);
        for (LDAPConn* c : ready) free_connection(hdl, ld, c, 0, 1);
      } else if (p != SGSLU_WAIT_TIMEOUT) {
        ftrace(ctx, "gslcmsw_Wait4Msg: sgslunpGroupPoll error\n");
        ld->ld_errno = LDAP_SERVER_DOWN;
        outcome = -1;
      }
    }
    if (outcome != -2) break;
    if (limit && clock::now() >= deadline) {
      ld->ld_errno = LDAP_TIMEOUT;
      outcome = 0;
      break;
    }
  }
  ftrace(ctx, "gslcmsw_Wait4Msg:  exit\n");
  return outcome;
}

}  // namespace

LDAPMessage* gslcrs_LookupRespLst(ClientCtx* hdl, LDAP* ld, int msgid, int all) {
  GSLUCTX* ctx = gslucGetCtx(hdl);
  ftrace(ctx, "gslcrs_LookupRespLst enter\n");
  LDAPMessage* prev = nullptr;
  LDAPMessage* cand = nullptr;
  for (LDAPMessage* m = ld->responses; m;) {
    if (gslcabc_IsAbandoned(hdl, ld, static_cast<uint32_t>(m->msgid))) {
      gslcabd_DropAbandoned(hdl, ld, static_cast<uint32_t>(m->msgid));
      LDAPMessage* next = m->next;
      if (prev)
        prev->next = next;
      else
        ld->responses = next;
      gslcmsf_MessageFree(hdl, m);
      m = next;
      continue;
    }
    if (msgid == LDAP_RES_ANY || m->msgid == msgid) {
      LDAPRequest* r = m->type == LDAP_RES_SEARCH_RESULT ? gslcrqf_FindRequest(hdl, ld, m->msgid) : nullptr;
      if (!(r && r->outrefcnt > 0)) {
        cand = m;
        break;
      }
    }
    prev = m;
    m = m->next;
  }
  if (!cand) {
    ftrace(ctx, "gslcrs_LookupRespLst exit\n");
    return nullptr;
  }
  LDAPMessage* taken;
  if (!all) {
    taken = cand;
    LDAPMessage* rest = cand->chain;
    if (rest) {
      rest->next = cand->next;
      if (prev)
        prev->next = rest;
      else
        ld->responses = rest;
    } else if (prev) {
      prev->next = cand->next;
    } else {
      ld->responses = cand->next;
    }
    taken->chain = nullptr;
  } else {
    if (entry_ref_or_result(cand->type)) {
      bool complete = false;
      for (LDAPMessage* c = cand; c; c = c->chain)
        if (c->type == LDAP_RES_SEARCH_RESULT) complete = true;
      if (!complete) {
        ftrace(ctx, "gslcrs_LookupRespLst exit\n");
        return nullptr;
      }
    }
    taken = cand;
    if (prev)
      prev->next = cand->next;
    else
      ld->responses = cand->next;
  }
  taken->next = nullptr;
  ld->ld_errno = LDAP_SUCCESS;
  ftrace(ctx, "gslcrs_LookupRespLst successful in looking up result from response list \n");
  ftrace(ctx, "gslcrs_LookupRespLst exit\n");
  return taken;
}

int gslcrs_LdapResult(ClientCtx* hdl, LDAP* ld, int msgid, int all, struct timeval* timeout, LDAPMessage** res) {
  GSLUCTX* ctx = gslucGetCtx(hdl);
  if (!ctx) return -1;
  ftrace(ctx, "ldap_result\n");
  if (!ld || !res) {
    if (ld) ld->ld_errno = LDAP_PARAM_ERROR;
    return -1;
  }
  *res = nullptr;
  ftrace(ctx, "%s: enter\n", "gslcrsw_WaitResult");
  // Requests a connection closed since the last wait can no longer be
  // answered: their results are queued first.
  settle_requests(hdl, ld);
  int rc;
  if (LDAPMessage* m = gslcrs_LookupRespLst(hdl, ld, msgid, all)) {
    ftrace(ctx, "%s: %s\n", "gslcrsw_WaitResult", "Successful in getting result from existing response list\n");
    *res = m;
    ld->ld_errno = LDAP_SUCCESS;
    rc = static_cast<int>(m->type);
  } else {
    ftrace(ctx, "%s: %s\n", "gslcrsw_WaitResult", "Result not found in existing response list. Calling Wait4Msg");
    rc = wait4msg(hdl, ld, msgid, all, timeout, res);
  }
  ftrace(ctx, "%s: exit returning with = %d\n", "gslcrsw_WaitResult", rc);
  return rc;
}

int gslcmsd_MessageDelete(ClientCtx* hdl, LDAP* ld, int msgid) {
  GSLUCTX* ctx = gslucGetCtx(hdl);
  if (!ctx || !ld) return -1;
  ftrace(ctx, " gslcmsd_MessageDelete \n");
  LDAPMessage* prev = nullptr;
  for (LDAPMessage* m = ld->responses; m; prev = m, m = m->next) {
    if (m->msgid != msgid) continue;
    if (prev)
      prev->next = m->next;
    else
      ld->responses = m->next;
    m->next = nullptr;
    int last = gslcmsf_MessageFree(hdl, m);
    return last == LDAP_RES_SEARCH_ENTRY ? -1 : 0;
  }
  return -1;
}

int gslcabc_IsAbandoned(ClientCtx*, LDAP* ld, uint32_t msgid) {
  if (!ld || !ld->abandoned) return 0;
  for (uint32_t* p = ld->abandoned; *p != 0xFFFFFFFFU; ++p)
    if (*p == msgid) return 1;
  return 0;
}

int gslcabd_DropAbandoned(ClientCtx*, LDAP* ld, uint32_t msgid) {
  if (!ld || !ld->abandoned) return -1;
  for (uint32_t* p = ld->abandoned; *p != 0xFFFFFFFFU; ++p) {
    if (*p != msgid) continue;
    do {
      p[0] = p[1];
      ++p;
    } while (p[-1] != 0xFFFFFFFFU);
    return 0;
  }
  return -1;
}

int gslcrsw_WaitForResult(ClientCtx* hdl, LDAP* ld, int id) {
  LDAPMessage* res = nullptr;
  if (gslcrs_LdapResult(hdl, ld, id, LDAP_MSG_ALL, nullptr, &res) == -1) return static_cast<int>(ld->ld_errno);
  return gslcerr_Result2Error(hdl, ld, res, 1);
}
