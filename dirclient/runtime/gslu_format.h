// Bounded formatting of trace lines: printf-style formats whose arguments come
// either from a va_list or from typed (type code, value) pairs ended by 0.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace gslu {

// Where a conversion's argument comes from.
class FormatArgs {
 public:
  virtual ~FormatArgs() = default;
  // Next argument as text; null when the argument is missing or null.
  virtual const char *text() = 0;
  // Next argument as a number; ok=false when missing.
  virtual int64_t number(bool *ok) = 0;
  virtual const void *pointer() = 0;
};

// Arguments of a printf call: %s takes a text, numeric conversions take a
// 32-bit number (or long with the l modifier), %p a pointer.
class VaArgs final : public FormatArgs {
 public:
  explicit VaArgs(va_list ap) { va_copy(ap_, ap); }
  ~VaArgs() override { va_end(ap_); }
  const char *text() override { return va_arg(ap_, const char *); }
  int64_t number(bool *ok) override;
  const void *pointer() override { return va_arg(ap_, const void *); }
  void set_long(int n) { long_ = n; }

 private:
  va_list ap_;
  int long_ = 0;
};

// Typed pairs: 25 a text, 5/8/13 the address of a 32-bit number, 0 the end.
class TypedArgs final : public FormatArgs {
 public:
  explicit TypedArgs(va_list ap) { va_copy(ap_, ap); }
  ~TypedArgs() override { va_end(ap_); }
  const char *text() override;
  int64_t number(bool *ok) override;
  const void *pointer() override;

 private:
  bool next(int *type, const void **value);
  va_list ap_;
  bool ended_ = false;
};

// Formats into out (capacity cap, always NUL-terminated when cap > 0) and
// returns the length written. A null text argument prints "<null arg>".
size_t format_line(char *out, size_t cap, const char *format, FormatArgs &args);

}  // namespace gslu
