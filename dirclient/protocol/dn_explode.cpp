// Splitting DNs into RDNs, RDNs into AVAs and domain-style names into labels.
// Each result is one block: a null-terminated pointer array followed by the
// texts, each starting on a multiple of 8 bytes, released by one free.
#include <cstring>
#include <string>
#include <vector>

#include "dirclient/protocol/dn_names.h"
#include "dirclient/runtime/gslu_context.h"
#include "dirclient/runtime/gslu_memory.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
size_t round8(size_t n) { return (n + 7) / 8 * 8; }

char** pack(GSLUCTX* ctx, const std::vector<std::string>& parts) {
  if (parts.empty()) return nullptr;
  size_t head = round8((parts.size() + 1) * sizeof(char*));
  size_t total = head;
  for (auto& p : parts) total += round8(p.size() + 1);
  if (total > UINT32_MAX) return nullptr;
  auto* block = static_cast<char*>(gslumMalloc(ctx, static_cast<uint32_t>(total)));
  if (!block) return nullptr;
  auto** arr = reinterpret_cast<char**>(block);
  char* text = block + head;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::memcpy(text, parts[i].c_str(), parts[i].size() + 1);
    arr[i] = text;
    text += round8(parts[i].size() + 1);
  }
  arr[parts.size()] = nullptr;
  return arr;
}

// One component from [b, e): without its type when asked, quotes and
// trailing blanks dropped as the splitter's rules say.
std::string component(const char* b, const char* e, bool notypes) {
  bool dropped_close = false;
  if (notypes) {
    bool quoted = false;
    for (const char* q = b; q < e; ++q) {
      if (*q == '\\' && q + 1 < e) {
        ++q;
        continue;
      }
      if (*q == '"') quoted = !quoted;
      if (*q == '=' && !quoted) {
        b = q + 1;
        break;
      }
    }
    if (b < e && *b == '"') ++b;
    if (e > b && e[-1] == '"') {
      --e;
      dropped_close = true;
    }
  }
  if (!dropped_close)
    while (e > b && is_blank(e[-1])) --e;
  return std::string(b, e);
}

bool split(const char* name, bool notypes, int mode, std::vector<std::string>* out) {
  size_t len = std::strlen(name);
  if (len == 0) {
    if (mode == 1) out->push_back("");
    return true;
  }
  const char* start = name;
  bool quoted = false, saw_eq = false;
  const char* p = name + 1;
  // The first character always belongs to the first component.
  if (*name == '=') saw_eq = true;
  for (; *p; ++p) {
    char c = *p;
    if (c == '\\') {
      if (p[1]) ++p;
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (c == '=') {
      saw_eq = true;
      continue;
    }
    bool sep = mode == 1 ? (c == ',' || c == ';') : c == '+';
    if (mode == 2 && (c == ',' || c == ';')) return false;
    if (!sep) continue;
    if (!saw_eq) return false;
    out->push_back(component(start, p, notypes));
    start = p + 1;
    while (*start && is_blank(*start)) ++start;
    p = start - 1;
    saw_eq = false;
  }
  if (quoted) return true;  // the unfinished last component is dropped
  if (mode == 2 && !saw_eq) return false;
  out->push_back(component(start, p, notypes));
  return true;
}

}  // namespace

bool gslcgnu_IsUfn(ClientCtx*, const char* name) {
  return name && *name && !std::strchr(name, '=') && !std::strchr(name, ',');
}

char** gslcgne_ExplodxDns(ClientCtx* hdl, const char* name) {
  GSLUCTX* ctx = gslucGetCtx(hdl);
  if (!ctx || !name) return nullptr;
  try {
    std::vector<std::string> parts;
    std::string cur;
    for (const char* p = name;; ++p) {
      if (*p == '\0' || *p == '@' || *p == '.') {
        if (!cur.empty()) parts.push_back(cur);
        cur.clear();
        if (*p == '\0') break;
      } else {
        cur += *p;
      }
    }
    return pack(ctx, parts);
  } catch (...) {
    return nullptr;
  }
}

char** gslcgne_Explode(ClientCtx* hdl, const char* name, int notypes, int mode) {
  GSLUCTX* ctx = gslucGetCtx(hdl);
  if (!ctx || (mode != 1 && mode != 2)) return nullptr;
  if (!name) name = "";
  if (gslcgnu_IsUfn(hdl, name)) return gslcgne_ExplodxDns(hdl, name);
  try {
    std::vector<std::string> parts;
    if (!split(name, notypes != 0, mode, &parts)) return nullptr;
    return pack(ctx, parts);
  } catch (...) {
    return nullptr;
  }
}

char** gslcgnx_ExplodeDn(ClientCtx* hdl, const char* dn, int notypes) { return gslcgne_Explode(hdl, dn, notypes, 1); }

char** gslcgnr_ExplodeRdn(ClientCtx* hdl, const char* rdn, int notypes) {
  return gslcgne_Explode(hdl, rdn, notypes, 2);
}
