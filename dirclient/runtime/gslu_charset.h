// Character-set conversion of whole texts between iconv character sets.
#pragma once

#include <string>
#include <string_view>

namespace gslu {
// Converts `in` from one set to another; false on an invalid or
// unrepresentable sequence or an unknown set. Equal sets copy.
bool convert_text(const std::string &from, const std::string &to, std::string_view in, std::string *out);
}  // namespace gslu
