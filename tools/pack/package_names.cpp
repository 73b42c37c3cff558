// Checks of a package's entry names against what Windows and this host can
// create, and against each other.
#include "pack/package_names.h"

#include <algorithm>
#include <vector>

#include "pack/visible_text.h"
#include "pack/windows_names.h"
#include "platform/tool_platform.h"

namespace morla::pack {

namespace {
Status damaged(const std::string& message) {
  return Status::failure(ExitCode::Damaged, "the package is damaged: " + message);
}
}  // namespace

std::string hostName(const std::string& name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

bool isPassedOver(const PackageEntry& entry) { return entry.name[0] == '\0'; }

bool isFolderName(const std::string& name) {
  // The installer cannot open a file named with a separator at its end, but
  // makes the folders along it: such an entry yields a folder.
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

Status checkPackageNames(const Package& package, const std::vector<std::string>& names) {
  std::vector<std::string> named;
  named.reserve(names.size());
  for (int32_t i = 0; i < package.entryCount; ++i) {
    if (isPassedOver(package.entries[i])) continue;
    named.push_back(hostName(names[i]));
    std::string problem = windowsNameProblem(named.back());
    if (!problem.empty()) return damaged(problem);
    for (size_t start = 0, end; start < named.back().size(); start = end + 1) {
      end = std::min(named.back().find('/', start), named.back().size());
      std::string component = named.back().substr(start, end - start);
      if (!platform::fitsOneName(component)) {
        return Status::failure(ExitCode::Io, "cannot create " + quotedName(named.back()) + ": " +
                                                 quotedName(component) + " is longer than a name can be here");
      }
    }
  }
  NameClash clash = findNameClash(named);
  if (!clash.message.empty()) return damaged(clash.message);
  return Status::success();
}

std::vector<std::string> passedOverNotes(const Package& package) {
  std::vector<std::string> notes;
  for (int32_t i = 0; i < package.entryCount; ++i) {
    const PackageEntry& e = package.entries[i];
    if (!isPassedOver(e)) continue;
    notes.push_back("entry " + std::to_string(i + 1) + " of " + std::to_string(package.entryCount) +
                    " has no name; the installer passes over it, creating nothing and skipping its " +
                    countOf(e.storedSize, "stored byte", "stored bytes"));
  }
  return notes;
}

}  // namespace morla::pack
