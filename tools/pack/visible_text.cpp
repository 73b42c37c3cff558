// Escaping of control characters for what morla-pack prints.
#include "pack/visible_text.h"

#include <cstdio>

namespace morla::pack {

std::string visibleText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string quotedName(const std::string& text) {
  std::string out(1, '\'');
  out += visibleText(text);
  out += '\'';
  return out;
}

}  // namespace morla::pack
