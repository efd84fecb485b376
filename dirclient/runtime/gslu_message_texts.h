// The texts of the "ldap" message facility, registered with the platform's
// message facilities when the process record is built.
#pragma once

#include <cstdint>
#include <span>

namespace gslu {

struct MessageText {
  uint32_t number;
  const char *text;
};

constexpr uint32_t kMessageUnknown = 9999;

std::span<const MessageText> message_texts();
// The text of a number, or null when it has none.
const char *message_text(uint32_t number);

}  // namespace gslu
