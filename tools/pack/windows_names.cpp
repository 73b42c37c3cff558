// Windows' rules for file names, as the installer meets them when it creates
// a package's files.
#include "pack/windows_names.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace morla::pack {

namespace {
std::string quoted(const std::string& text) {
  std::string out = "'";
  out += printableName(text);
  out += '\'';
  return out;
}

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Device names stand for the device whatever extension follows and in any
// case; the superscript digits (UTF-8) count as digits for COM and LPT.
bool isDeviceName(const std::string& component) {
  std::string base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = upperAscii(c);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (base == device) return true;
  }
  if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
  std::string digit = base.substr(3);
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
         digit == "\xC2\xB3";
}

// Simple upper case of one code point, as far as Windows' table and the ANSI
// pages go.
uint32_t upperCodePoint(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c < 0x80) return c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c & ~1u;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1u) ? c : c - 1;
  if (c == 0x3C2) return 0x3A3;
  if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) return c - 0x20;
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  if (c >= 0x490 && c <= 0x4BF) return c & ~1u;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;
  return c;
}

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Upper-cases UTF-8 text; bytes that are not valid UTF-8 stay as they are.
std::string upperText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    bool valid = length > 0 && i + length <= text.size();
    uint32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = c << 6 | (next & 0x3F);
    }
    if (!valid) {
      out += text[i++];
      continue;
    }
    appendUtf8(out, upperCodePoint(c));
    i += length;
  }
  return out;
}
}  // namespace

std::string printableName(const std::string& text) {
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string windowsNameProblem(const std::string& name) {
  size_t start = 0;
  while (start < name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string component = name.substr(start, end - start);
    for (char ch : component) {
      auto c = static_cast<unsigned char>(ch);
      if (c != 0 && c < 0x20) {
        return "the name " + quoted(name) + " contains a control character, which Windows does not allow in a name";
      }
      if (std::strchr("*?\"<>|", ch) != nullptr && ch != '\0') {
        return "the name " + quoted(name) + " contains '" + std::string(1, ch) +
               "', which Windows does not allow in a name";
      }
    }
    // The part of the name that breaks the rule, when it is not all of it.
    std::string which = "the name " + quoted(name);
    if (component.size() + 1 < name.size()) which += " has " + quoted(component) + ", which";
    if (!component.empty() && (component.back() == '.' || component.back() == ' ')) {
      return which + " ends in a dot or a blank; Windows drops them and would create another name";
    }
    if (isDeviceName(component)) {
      return which + " is a device name on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension)";
    }
    start = end + 1;
  }
  return "";
}

std::string windowsFoldedName(const std::string& name) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    std::string component = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!component.empty() && (component.back() == '.' || component.back() == ' ')) component.pop_back();
    out += upperText(component);
    if (end == std::string::npos) return out;
    out += '/';
    start = end + 1;
  }
}

}  // namespace morla::pack
