// Parsing of the stub's command line.
#include "frontend/command_line.h"

#include "text/text.h"

namespace morla {

bool hasRebootOption(const char* commandLine) {
  // Walks the tokens in place, so no line is too long to be read whole.
  static const char kOption[] = "REBOOT";
  constexpr int kLength = sizeof kOption - 1;
  const char* p = commandLine;
  for (;;) {
    const char* start = p;
    while (*p != '\0' && *p != '-') ++p;
    if (p - start == kLength) {
      bool same = true;
      for (int i = 0; i < kLength; ++i) same = same && upperAscii(start[i]) == kOption[i];
      if (same) return true;
    }
    if (*p == '\0') return false;
    ++p;
  }
}

const char* skipProgramName(const char* commandLine) {
  const char* p = commandLine;
  if (*p == '"') {
    ++p;
    while (*p != '\0' && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (static_cast<unsigned char>(*p) > ' ') ++p;
  }
  while (*p != '\0' && static_cast<unsigned char>(*p) <= ' ') ++p;
  return p;
}

}  // namespace morla
