// Windows' rules for file names, as the installer meets them when it creates
// a package's files: one set for the names morla-pack writes and reads.
#include "pack/windows_names.h"

#include <cstdint>
#include <cstring>
#include <map>

#include "pack/visible_text.h"
#include "text/device_names.h"
#include "text/utf8.h"

namespace morla::pack {

namespace {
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

// Upper-cases UTF-8 text; bytes that are not valid UTF-8 stay as they are.
std::string upperText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    Utf8Char c = decodeUtf8(std::string_view(text).substr(i));
    if (c.length == 0) {
      out += text[i++];
      continue;
    }
    char bytes[4];
    out.append(bytes, encodeUtf8(upperCodePoint(c.code), bytes));
    i += c.length;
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
    if (isDeviceName(component, NameEncoding::utf8)) {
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
