#include "dirclient/runtime/gslu_charset_names.h"

#include <iconv.h>
#include <strings.h>

#include <array>
#include <utility>

namespace gslu {

namespace {

struct Alias {
  const char *nls;
  const char *iconv;
};

// The NLS names in common use in NLS_LANG settings and their iconv twins.
constexpr std::array kAliases = {
    Alias{"AL32UTF8", "UTF-8"},       Alias{"UTF8", "UTF-8"},
    Alias{"US7ASCII", "ASCII"},       Alias{"WE8ISO8859P1", "ISO-8859-1"},
    Alias{"WE8ISO8859P15", "ISO-8859-15"}, Alias{"EE8ISO8859P2", "ISO-8859-2"},
    Alias{"CL8ISO8859P5", "ISO-8859-5"},   Alias{"EL8ISO8859P7", "ISO-8859-7"},
    Alias{"WE8MSWIN1252", "CP1252"},  Alias{"EE8MSWIN1250", "CP1250"},
    Alias{"CL8MSWIN1251", "CP1251"},  Alias{"EL8MSWIN1253", "CP1253"},
    Alias{"WE8PC850", "CP850"},       Alias{"US8PC437", "CP437"},
    Alias{"JA16SJIS", "SHIFT_JIS"},   Alias{"JA16EUC", "EUC-JP"},
    Alias{"ZHS16GBK", "GBK"},         Alias{"ZHT16BIG5", "BIG5"},
    Alias{"KO16MSWIN949", "CP949"},   Alias{"KO16KSC5601", "EUC-KR"},
    Alias{"AL16UTF16", "UTF-16BE"},   Alias{"CL8KOI8R", "KOI8-R"},
};

bool iconv_knows(const std::string &name) {
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

}  // namespace

std::string iconv_charset(std::string_view nls_charset) {
  std::string name(nls_charset);
  if (name.empty()) return {};
  for (const auto &a : kAliases)
    if (strcasecmp(a.nls, name.c_str()) == 0) return a.iconv;
  return iconv_knows(name) ? name : std::string{};
}

NlsName split_nls_name(std::string_view text) {
  NlsName n;
  auto dot = text.find('.');
  std::string_view head = text.substr(0, dot);
  if (dot != std::string_view::npos) n.charset = std::string(text.substr(dot + 1));
  auto us = head.find('_');
  n.language = std::string(head.substr(0, us));
  if (us != std::string_view::npos) n.territory = std::string(head.substr(us + 1));
  return n;
}

}  // namespace gslu
