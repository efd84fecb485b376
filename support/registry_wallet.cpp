// Registry wallet store: wallet files as binary values of a wallet key.
#include "support/registry_wallet.h"

#include <openssl/crypto.h>

#include <cstring>

#include "platform/registry.h"
#include "platform/ss_mem.h"
#include "support/nz_mem.h"
#include "support/nzctx_status.h"

namespace {

constexpr uint32_t kBadHandle = 28750;
constexpr uint32_t kReadFailed = 28755;
constexpr uint32_t kOpenFailed = 28759;
constexpr uint32_t kWriteFailed = 28774;

constexpr char kRoot[] = "SOFTWARE\\QUELTA\\WALLETS";

size_t name_len(const char* s, uint32_t len) { return s ? strnlen(s, len) : 0; }

// A block of the platform allocator whose bytes are wiped when it goes.
struct WipedBlock {
  unsigned char* p = nullptr;
  size_t n = 0;
  explicit WipedBlock(size_t size) : n(size) {
    if (size) p = static_cast<unsigned char*>(ss_mem_cal(1, size));
  }
  ~WipedBlock() {
    if (p) {
      OPENSSL_cleanse(p, n);
      ss_mem_fre(p);
    }
  }
  WipedBlock(const WipedBlock&) = delete;
  WipedBlock& operator=(const WipedBlock&) = delete;
};

// Size of the value; a missing value counts as empty when allow_missing.
uint32_t value_size(snzdwHandle* h, uint32_t* size, bool allow_missing) {
  *size = 0;
  uint32_t st = qelreg_query_value(h->key, h->value_name, nullptr, nullptr, size);
  if (st == QELREG_OK || st == QELREG_MORE_DATA) return 0;
  if (allow_missing && st == QELREG_NOT_FOUND) {
    *size = 0;
    return 0;
  }
  return st;
}

// Reads the whole value into a wiped block.
bool read_value(snzdwHandle* h, uint32_t size, WipedBlock& block) {
  if (size == 0) return true;
  if (!block.p) return false;
  uint32_t got = size;
  if (qelreg_query_value(h->key, h->value_name, nullptr, block.p, &got) != QELREG_OK) return false;
  return got == size;
}

}  // namespace

extern "C" {

uint32_t snzdw_open(nzctx* ctx, const snzdwNames* names, uint32_t mode, snzdwHandle* handle) {
  if (!ctx) return NZERROR_BAD_ARGUMENT;
  if (!handle) return kOpenFailed;
  std::memset(handle, 0, sizeof *handle);
  if (!names || !names->wallet || !names->value) return kOpenFailed;
  size_t wlen = name_len(names->wallet, names->wallet_len);
  size_t vlen = name_len(names->value, names->value_len);
  if (wlen == 0 || vlen == 0 || std::memchr(names->wallet, '\\', wlen)) return kOpenFailed;
  if (mode < SNZDW_READ || mode > SNZDW_TRUNCATE) return kOpenFailed;

  size_t path_len = sizeof kRoot - 1 + 1 + wlen;
  char* path = static_cast<char*>(ss_mem_cal(1, path_len + 1));
  char* value = static_cast<char*>(ss_mem_cal(1, vlen + 1));
  qelregKey* key = nullptr;
  uint32_t status = kOpenFailed;
  if (path && value) {
    std::memcpy(path, kRoot, sizeof kRoot - 1);
    path[sizeof kRoot - 1] = '\\';
    std::memcpy(path + sizeof kRoot, names->wallet, wlen);
    std::memcpy(value, names->value, vlen);
    if (mode == SNZDW_READ) {
      if (qelreg_open_key(QELREG_CURRENT_USER, path, path_len, QELREG_READ, &key) == QELREG_OK) {
        uint32_t size = 0;
        uint32_t st = qelreg_query_value(key, value, nullptr, nullptr, &size);
        // An empty value counts as absent.
        if ((st == QELREG_OK || st == QELREG_MORE_DATA) && size > 0) status = 0;
      }
    } else if (qelreg_open_key(QELREG_CURRENT_USER, path, path_len, QELREG_ALL_ACCESS, &key) == QELREG_OK) {
      status = 0;
      if (mode == SNZDW_TRUNCATE && qelreg_set_value(key, value, QELREG_BINARY, nullptr, 0) != QELREG_OK)
        status = kOpenFailed;
    } else if (qelreg_create_key(QELREG_CURRENT_USER, path, path_len, &key) == QELREG_OK &&
               qelreg_set_value(key, value, QELREG_BINARY, nullptr, 0) == QELREG_OK) {
      status = 0;
    }
  }
  ss_mem_fre(path);
  if (status != 0) {
    if (key) qelreg_close_key(key);
    ss_mem_fre(value);
    return status;
  }
  handle->key = key;
  handle->value_name = value;
  handle->value_name_len = static_cast<uint32_t>(vlen);
  handle->position = 0;
  return 0;
}

uint32_t snzdw_size(void*, snzdwHandle* handle, uint32_t* size) {
  if (!handle || !handle->key || !size) return kBadHandle;
  return value_size(handle, size, false) ? kReadFailed : 0;
}

uint32_t snzdw_seek(void*, snzdwHandle* handle, int32_t origin, uint32_t offset) {
  if (!handle || !handle->key || origin != 0) return kBadHandle;
  uint32_t size = 0;
  // A position past the end would make the next write splice in bytes that
  // were never there.
  if (offset > 0 && (value_size(handle, &size, true) != 0 || offset > size)) return kBadHandle;
  handle->position = offset;
  return 0;
}

uint32_t snzdw_read(snzStatusRec* status, snzdwHandle* handle, void* buffer, uint64_t count, uint64_t* count_read) {
  if (status) *status = snzStatusRec{};
  if (!handle || !handle->key || !count_read || (count && !buffer)) return kReadFailed;
  *count_read = count;
  uint32_t size = 0;
  if (value_size(handle, &size, false)) return kReadFailed;
  WipedBlock block(size);
  if (!read_value(handle, size, block)) return kReadFailed;
  uint64_t left = handle->position < size ? size - handle->position : 0;
  uint64_t n = count < left ? count : left;
  if (n) std::memcpy(buffer, block.p + handle->position, static_cast<size_t>(n));
  *count_read = n;
  handle->position += static_cast<uint32_t>(n);
  return 0;
}

uint32_t snzdw_write(void*, snzdwHandle* handle, const void* bytes, uint32_t count) {
  if (!handle || !handle->key || (count && !bytes)) return kWriteFailed;
  uint32_t size = 0;
  // A value not written yet (an existing key opened for writing) starts empty.
  if (value_size(handle, &size, true)) return kWriteFailed;
  uint32_t keep = size ? handle->position : 0;
  if (keep > size || static_cast<uint64_t>(keep) + count > UINT32_MAX) return kWriteFailed;
  uint32_t new_size = keep + count;
  WipedBlock old_value(size);
  if (keep && !read_value(handle, size, old_value)) return kWriteFailed;
  WipedBlock new_value(new_size);
  if (new_size && !new_value.p) return kWriteFailed;
  if (keep) std::memcpy(new_value.p, old_value.p, keep);
  if (count) std::memcpy(new_value.p + keep, bytes, count);
  if (qelreg_set_value(handle->key, handle->value_name, QELREG_BINARY, new_value.p, new_size) != QELREG_OK)
    return kWriteFailed;
  handle->position = new_size;
  return 0;
}

uint32_t snzdw_close(snzStatusRec* status, snzdwHandle* handle) {
  if (status) *status = snzStatusRec{};
  if (!handle || !handle->key) return 0;
  qelreg_flush_key(handle->key);
  uint32_t st = qelreg_close_key(handle->key);
  if (st != QELREG_OK) return st;
  ss_mem_fre(handle->value_name);
  std::memset(handle, 0, sizeof *handle);
  return 0;
}

uint32_t nzrwdk_default_key(nzctx* ctx, nzstr* result) {
  if (!result) return NZERROR_BAD_ARGUMENT;
  static const char kDefault[] = "SOFTWARE\\QUELTA\\WALLETS\\DEFAULT";
  qelregKey* key = nullptr;
  if (qelreg_open_key(QELREG_CURRENT_USER, kDefault, sizeof kDefault - 1, QELREG_ALL_ACCESS, &key) != QELREG_OK)
    return kOpenFailed;
  qelreg_close_key(key);
  uint32_t status = 0;
  void* block = nzumalc_alloc(ctx, 12, &status);
  if (!block) return status;
  std::memcpy(block, "reg:DEFAULT", 12);
  result->text = static_cast<char*>(block);
  result->length = 12;
  return 0;
}

uint32_t nzrwgdl_get_default_locator(nzctx* ctx, nzstr* result) {
  if (!result) return NZERROR_BAD_ARGUMENT;
  uint32_t status = nzrwdk_default_key(ctx, result);
  if (status) return status;
  static const char* const kFiles[] = {"ewallet.p12", "ewallet.der", "cwallet.sso"};
  for (const char* file : kFiles) {
    snzdwNames names{"DEFAULT", 7, file, static_cast<uint32_t>(std::strlen(file))};
    snzdwHandle h{};
    status = snzdw_open(ctx, &names, SNZDW_READ, &h);
    if (status == 0) {
      snzdw_close(nullptr, &h);
      return 0;
    }
  }
  // No wallet in the DEFAULT key: the locator made above is not handed out.
  nzumfre_free(ctx, &result->text);
  result->length = 0;
  return status;
}

}  // extern "C"
