// Parsing of the stub's command line.
#include "frontend/command_line.h"

#include <type_traits>

namespace morla {

namespace {
// Only ASCII letters change: a wide character is never cut down to a byte
// that would look like one.
template <typename Char>
Char upper(Char c) {
  return c >= 'a' && c <= 'z' ? static_cast<Char>(c - 'a' + 'A') : c;
}

template <typename Char>
bool isBlank(Char c) {
  return static_cast<std::make_unsigned_t<Char>>(c) <= ' ';
}
}  // namespace

template <typename Char>
bool hasRebootOption(const Char* commandLine) {
  // Walks the tokens in place, so no line is too long to be read whole.
  static const char kOption[] = "REBOOT";
  constexpr int kLength = sizeof kOption - 1;
  const Char* p = commandLine;
  for (;;) {
    const Char* start = p;
    while (*p != '\0' && *p != '-') ++p;
    if (p - start == kLength) {
      bool same = true;
      for (int i = 0; i < kLength; ++i) same = same && upper(start[i]) == static_cast<Char>(kOption[i]);
      if (same) return true;
    }
    if (*p == '\0') return false;
    ++p;
  }
}

template <typename Char>
const Char* skipProgramName(const Char* commandLine) {
  const Char* p = commandLine;
  if (*p == '"') {
    ++p;
    while (*p != '\0' && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p != '\0' && !isBlank(*p)) ++p;
  }
  while (*p != '\0' && isBlank(*p)) ++p;
  return p;
}

template bool hasRebootOption(const char*);
template bool hasRebootOption(const wchar_t*);
template const char* skipProgramName(const char*);
template const wchar_t* skipProgramName(const wchar_t*);

}  // namespace morla
