#include "dirclient/runtime/gslu_charset.h"

#include <iconv.h>

#include <cerrno>

namespace gslu {

bool convert_text(const std::string &from, const std::string &to, std::string_view in, std::string *out) {
  if (!out) return false;
  if (from == to) {
    out->assign(in);
    return true;
  }
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string result;
  char chunk[1024];
  char *src = const_cast<char *>(in.data());
  size_t left = in.size();
  bool ok = true;
  while (left > 0) {
    char *dst = chunk;
    size_t room = sizeof chunk;
    size_t rc = iconv(cd, &src, &left, &dst, &room);
    result.append(chunk, static_cast<size_t>(dst - chunk));
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      ok = false;  // EILSEQ or EINVAL: the text cannot be carried over whole
      break;
    }
  }
  if (ok) {
    // Close any shift state of the target set.
    char *dst = chunk;
    size_t room = sizeof chunk;
    iconv(cd, nullptr, nullptr, &dst, &room);
    result.append(chunk, static_cast<size_t>(dst - chunk));
  }
  iconv_close(cd);
  if (ok) *out = std::move(result);
  return ok;
}

}  // namespace gslu
