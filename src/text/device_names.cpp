// Windows' device names. The stub links this, so it stays small and throws
// nothing (no std::string_view::substr).
#include "text/device_names.h"

#include <cstring>

#include "text/text.h"

namespace morla {

bool isDeviceName(std::string_view component, NameEncoding encoding) {
  size_t base = 0;
  while (base < component.size() && component[base] != '.' && component[base] != ':') ++base;
  while (base > 0 && component[base - 1] == ' ') --base;
  // The longest device name, CONOUT$, has 7 characters.
  char upper[8];
  if (base < 3 || base > 7) return false;
  for (size_t i = 0; i < base; ++i) upper[i] = upperAscii(component[i]);
  upper[base] = '\0';
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (std::strcmp(upper, device) == 0) return true;
  }
  if (base < 4 || (std::memcmp(upper, "COM", 3) != 0 && std::memcmp(upper, "LPT", 3) != 0)) return false;
  const char* digit = upper + 3;
  size_t digits = base - 3;
  if (digits == 1 && *digit >= '1' && *digit <= '9') return true;
  // A superscript's last byte is the same in both spellings; UTF-8 puts 0xC2 before it.
  if (encoding == NameEncoding::utf8) {
    if (digits != 2 || *digit != '\xC2') return false;
    ++digit;
    --digits;
  }
  return digits == 1 && (*digit == '\xB9' || *digit == '\xB2' || *digit == '\xB3');
}

}  // namespace morla
