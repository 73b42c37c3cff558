// Checks of a package's entry names against what Windows and this host can
// create, and against each other.
#include "pack/package_names.h"

#include <cstring>
#include <vector>

#include "pack/codepage.h"
#include "pack/windows_names.h"

namespace morla::pack {

namespace {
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

bool isPassedOver(const PackageEntry& entry) { return entry.name[0] == '\0'; }

bool isFolderEntry(const PackageEntry& entry) {
  // The installer cannot open a file named with a separator at its end, but
  // makes the folders along it: such an entry yields a folder.
  size_t length = std::strlen(entry.name);
  return length > 0 && (entry.name[length - 1] == '/' || entry.name[length - 1] == '\\');
}

Status checkPackageNames(const Package& package) {
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(package.entryCount));
  for (int32_t i = 0; i < package.entryCount; ++i) {
    const PackageEntry& e = package.entries[i];
    if (isPassedOver(e)) continue;
    names.push_back(hostName(e.name));
    std::string problem = windowsNameProblem(names.back());
    if (!problem.empty()) return damaged(problem);
  }
  NameClash clash = findNameClash(names);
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
