#include "dirclient/runtime/gslu_hexdump.h"

namespace gslu {

std::vector<std::string> hex_dump_lines(const unsigned char *bytes, size_t count) {
  static const char kHex[] = "0123456789abcdef";
  std::vector<std::string> lines;
  if (!bytes) return lines;
  std::string line;
  for (size_t i = 0; i < count; ++i) {
    unsigned char c = bytes[i];
    if (c >= 0x20 && c < 0x7f) {
      line.push_back(' ');
      line.push_back(static_cast<char>(c));
    } else {
      line.push_back(kHex[c >> 4]);
      line.push_back(kHex[c & 15]);
    }
    line.push_back(' ');
    if ((i + 1) % kHexBytesPerLine == 0 || i + 1 == count) {
      lines.push_back(std::move(line));
      line.clear();
    }
  }
  return lines;
}

}  // namespace gslu
