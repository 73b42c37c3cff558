// The runtime id rule and the id's clash with the package's own names.
#include "pack/runtime_id.h"

#include "pack/codepage.h"
#include "pack/settings.h"
#include "pack/visible_text.h"
#include "pack/windows_names.h"
#include "text/device_names.h"

namespace morla::pack {

// Judges a runtime id in two steps: runtimeIdProblem looks at the id alone and returns the first
// rule broken as a phrase to follow the id in a message, and checkRuntimeIdClash compares it with
// the package's entries. The character test precedes the length test, so by then each byte is one
// character and the size in the message is a character count.
std::string runtimeIdProblem(const std::string& id) {
  if (id.empty()) return "is empty; a runtime id has 1 to 19 characters";
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '_' || c == '-';
    if (allowed) continue;
    return "contains " + quotedCharacterAt(id, i) + ", but a runtime id holds only A-Z, a-z, 0-9, '.', '_' and '-'";
  }
  if (id.size() > kMaxRuntimeIdLength) {
    return "is " + std::to_string(id.size()) + " characters long; a runtime id has at most 19 characters";
  }
  if (id[0] == '.') {
    return "starts with '.': the maker server keeps such names for hidden files, and Windows drops trailing dots, so '.' and '..' are folders";
  }
  if (isDeviceName(id, NameEncoding::utf8)) {
    return "is a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an extension)";
  }
  return "";
}

// Both sides are folded, so id "Setup" is refused for an entry "SETUP." as the same file, and for
// "setup/a.txt" or "setup/" as a folder; "setup2" passes because no '/' follows the key. An empty
// id passes here.
Status checkRuntimeIdClash(const std::string& id, const std::vector<SourceEntry>& entries, int codePage) {
  if (id.empty()) return Status::success();
  std::string key = windowsFoldedName(id);
  for (const SourceEntry& entry : entries) {
    // The folding decodes UTF-8, while the entry's name is stored in codePage.
    std::string name = shownText(codePage, entry.name);
    std::string folded = windowsFoldedName(name);
    std::string how;
    if (folded == key) {
      how = "names the package's entry " + quotedName(name) + " as Windows compares names (ignoring case and " +
            "trailing dots): the installer would save its runtime script over it";
    } else if (folded.size() > key.size() && folded.compare(0, key.size(), key) == 0 && folded[key.size()] == '/') {
      how = "names the package's folder " + quotedName(name.substr(0, name.find('/'))) +
            " as Windows compares names (ignoring case and trailing dots): the installer could not save its " +
            "runtime script there";
    } else {
      continue;
    }
    return Status::failure(ExitCode::Refused, "--runtime-id " + quotedName(id) + " " + how);
  }
  return Status::success();
}

}  // namespace morla::pack
