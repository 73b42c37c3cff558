// Checks of a package's entry names against what Windows and this host can
// create, and against each other.
#include "pack/package_names.h"

#include <cstring>
#include <map>
#include <string_view>

#include "pack/visible_text.h"

namespace morla::pack {

namespace {
constexpr const char* kDevices[] = {"CON", "PRN", "AUX", "NUL"};

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool isDeviceName(std::string_view component) {
  // The device is found before any extension and ignoring trailing blanks.
  std::string base = upper(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (const char* device : kDevices) {
    if (base == device) return true;
  }
  if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0)) {
    char d = base[3];
    // Digits 1-9 and the superscript digits of the ANSI code page.
    return (d >= '1' && d <= '9') || d == '\xB9' || d == '\xB2' || d == '\xB3';
  }
  return false;
}

// The rule that `component` breaks, or null.
const char* componentProblem(std::string_view component) {
  if (component.empty()) return "it has an empty component";
  if (component == ".") return "it has a '.' component";
  for (char ch : component) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return "it holds a control character";
    if (std::strchr("<>:\"|?*", ch) != nullptr) return "it holds one of < > : \" | ? * that Windows refuses";
  }
  if (component.back() == '.' || component.back() == ' ') {
    return "a component ends in a dot or a blank, which Windows drops";
  }
  if (isDeviceName(component)) return "a component is a device name on Windows";
  return nullptr;
}

enum class Kind { File, ImpliedFolder, Folder };

struct Seen {
  Kind kind;
  std::string name;
};

Status damaged(const std::string& message) {
  return Status::failure(ExitCode::Damaged, "the package is damaged: " + message);
}
}  // namespace

std::string hostName(const char* name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

bool isFolderEntry(const PackageEntry& entry) {
  // The installer cannot open a file named with a separator at its end, but
  // makes the folders along it: such an entry yields a folder.
  return entry.nameLength > 0 && (entry.name[entry.nameLength - 1] == '/' || entry.name[entry.nameLength - 1] == '\\');
}

Status checkPackageNames(const Package& package) {
  // Keyed by the path as Windows compares it: separators unified, case folded.
  std::map<std::string, Seen> seen;
  for (int32_t i = 0; i < package.entryCount; ++i) {
    const PackageEntry& e = package.entries[i];
    if (std::strlen(e.name) != e.nameLength) return damaged("an entry name holds a zero byte");
    std::string name = hostName(e.name);
    if (name.empty()) return damaged("an entry has no name");
    bool folder = name.back() == '/';
    std::string path = folder ? name.substr(0, name.size() - 1) : name;
    size_t start = 0;
    for (;;) {
      size_t end = path.find('/', start);
      bool last = end == std::string::npos;
      std::string_view component = std::string_view(path).substr(start, last ? std::string_view::npos : end - start);
      if (const char* problem = componentProblem(component)) {
        return damaged("entry " + quotedName(name) + " cannot be created: " + problem);
      }
      std::string prefix = path.substr(0, last ? path.size() : end);
      Kind kind = !last ? Kind::ImpliedFolder : folder ? Kind::Folder : Kind::File;
      auto [it, inserted] = seen.try_emplace(upper(prefix), Seen{kind, prefix});
      if (!inserted) {
        Seen& before = it->second;
        bool nowFile = kind == Kind::File;
        if ((before.kind == Kind::File) != nowFile) return damaged(quotedName(prefix) + " is both a file and a folder");
        if (kind != Kind::ImpliedFolder && before.kind == kind) {
          if (before.name == prefix) return damaged("two entries are named " + quotedName(prefix));
          return damaged(quotedName(before.name) + " and " + quotedName(prefix) + " name the same " +
                         (nowFile ? "file" : "folder") + " on Windows");
        }
        if (kind == Kind::Folder) before.kind = Kind::Folder;
      }
      if (last) break;
      start = end + 1;
    }
  }
  return Status::success();
}

}  // namespace morla::pack
