// Escaping of control characters for what morla-pack prints.
#include "pack/visible_text.h"

#include <cstdio>

#include "text/utf8.h"

namespace morla::pack {

// Makes text printable by escaping control bytes, so ESC becomes the four characters \x1b; bytes
// from 0x80 up pass unchanged, which keeps UTF-8 whole. The quoting functions build on this.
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

std::string quotedCharacterAt(const std::string& text, size_t at) {
  Utf8Char character = decodeUtf8(std::string_view(text).substr(at));
  // Length 0 means no character decodes here, so the single byte is shown.
  return quotedName(text.substr(at, character.length == 0 ? 1 : character.length));
}

}  // namespace morla::pack
