// The line form of the packet hex dump: a printable byte shows as a blank
// and the character, any other byte as two lower-case hex digits, each
// followed by a blank; 16 bytes a line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace gslu {
constexpr size_t kHexBytesPerLine = 16;
std::vector<std::string> hex_dump_lines(const unsigned char *bytes, size_t count);
}  // namespace gslu
