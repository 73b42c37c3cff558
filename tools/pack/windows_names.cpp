// Windows' rules for file names, as the installer meets them when it creates
// a package's files: one set for the names morla-pack writes and reads.
#include "pack/windows_names.h"

#include <cstdint>
#include <cstring>
#include <map>

#include "pack/visible_text.h"

namespace morla::pack {

namespace {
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

std::string windowsNameProblem(const std::string& name) {
  // A folder entry's trailing '/' ends the name; it is no empty component.
  size_t length = !name.empty() && name.back() == '/' ? name.size() - 1 : name.size();
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    if (end == std::string::npos || end > length) end = length;
    std::string component = name.substr(start, end - start);
    if (component.empty()) return "the name " + quotedName(name) + " has an empty component";
    if (component == ".") return "the name " + quotedName(name) + " has a '.' component";
    for (char ch : component) {
      if (static_cast<unsigned char>(ch) < 0x20) {
        return "the name " + quotedName(name) + " contains a control character, which Windows does not allow in a name";
      }
      if (ch == ':') return "the name " + quotedName(name) + " contains ':', which Windows reads as a drive or a stream";
      if (std::strchr("*?\"<>|", ch) != nullptr) {
        return "the name " + quotedName(name) + " contains '" + std::string(1, ch) +
               "', which Windows does not allow in a name";
      }
    }
    // The part of the name that breaks the rule, when it is not all of it.
    std::string which = "the name " + quotedName(name);
    if (component.size() + 1 < name.size()) which += " has " + quotedName(component) + ", which";
    if (component.back() == '.' || component.back() == ' ') {
      return which + " ends in a dot or a blank; Windows drops them and would create another name";
    }
    if (isDeviceName(component)) {
      return which + " is a device name on Windows (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9, LPT1-9, " +
             "with any extension)";
    }
    if (end == length) return "";
    start = end + 1;
  }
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

NameClash findNameClash(const std::vector<std::string>& names) {
  // Keyed by the folded name; the value is the first entry that put it there.
  std::map<std::string, size_t> files;
  std::map<std::string, size_t> folders;        // every folder along a name
  std::map<std::string, size_t> folderEntries;  // the folders entries name
  auto same = [&](size_t earlier, size_t later) {
    std::string how = names[earlier] == names[later] ? " comes twice"
                                                     : " clashes with " + quotedName(names[earlier]) + " on Windows";
    return NameClash{earlier, later, "the name " + quotedName(names[later]) + how};
  };
  auto fileAndFolder = [&](size_t file, size_t folder, size_t earlier, size_t later) {
    return NameClash{earlier, later,
                     quotedName(names[file]) + " is a file, but " + quotedName(names[folder]) +
                         " needs a folder of that name"};
  };
  for (size_t i = 0; i < names.size(); ++i) {
    std::string key = windowsFoldedName(names[i]);
    for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
      std::string folder = key.substr(0, slash);
      auto file = files.find(folder);
      if (file != files.end()) return fileAndFolder(file->second, i, file->second, i);
      folders.emplace(folder, i);
    }
    if (!key.empty() && key.back() == '/') {
      auto [existing, added] = folderEntries.emplace(key, i);
      if (!added) return same(existing->second, i);
      continue;
    }
    auto folder = folders.find(key);
    if (folder != folders.end()) return fileAndFolder(i, folder->second, folder->second, i);
    auto [existing, added] = files.emplace(key, i);
    if (!added) return same(existing->second, i);
  }
  return {};
}

}  // namespace morla::pack
