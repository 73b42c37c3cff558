// The requirement checks: the runtime counts as present as soon as one of the
// package's requirements holds. They only read the system.
#include "runtime/requirements.h"

#include <cstring>

#include "package/package.h"
#include "platform/system_info.h"
#include "text/text.h"

namespace morla {

namespace {
// Requirements are tried in stored order and the first that holds ends the search. Each key's
// first character picks the test: a registry key's existence, or a file in the system directory. A
// file with a stated version must also match it as text.
constexpr int kSystemDirectoryCapacity = platform::kPathCapacity;
constexpr int kVersionTextCapacity = 256;
}  // namespace

void readFileVersion(const char* fileName, char* out, int capacity) {
  platform::fileVersionString(fileName, out, capacity);
}

// A package without requirements yields 0, the same as when none holds.
int32_t Package::requirementsSatisfied() {
  for (int i = 0; i < requirementCount; ++i) {
    bool holds = checkRequirement(i) != 0;
    host().log(holds ? "Requirement present: " : "Requirement missing: ", requirements[i].key);
    if (holds) return 1;
  }
  return 0;
}

int32_t Package::checkRequirement(int index) {
  if (index < 0 || index >= requirementCount || index >= kMaxRequirements) return 0;
  const RuntimeRequirement& requirement = requirements[index];
  const char* key = requirement.key;
  // "#Software\X" is looked up as "Software\X" under the local machine, "~Software\X" under the
  // current user; `version` plays no part for either.
  if (key[0] == '#' || key[0] == '~') {
    auto root = key[0] == '#' ? platform::RegistryRoot::LocalMachine : platform::RegistryRoot::CurrentUser;
    return platform::registryKeyExists(root, key + 1) ? 1 : 0;
  }

  char path[kSystemDirectoryCapacity + 1 + sizeof requirement.key];
  // Given less than the whole buffer, so the backslash and the longest key still fit behind the
  // directory.
  if (!platform::systemDirectory(path, kSystemDirectoryCapacity)) return 0;
  appendText(path, sizeof path, "\\");
  appendText(path, sizeof path, key);
  if (!platform::File::openRead(path).isOpen()) return 0;
  if (requirement.version[0] == '\0') return 1;

  char versionText[kVersionTextCapacity] = "";
  readFileVersion(path, versionText, sizeof versionText);
  // Still empty means no FileVersion was found, so the last access date's text is compared
  // instead.
  if (versionText[0] == '\0') {
    platform::File file = platform::File::openRead(path);
    if (!file.isOpen() || !platform::lastAccessDate(file, versionText, sizeof versionText)) return 0;
  }
  // Exact text, not numeric order: "6.0" does not satisfy "6.00", nor does a newer version.
  return std::strcmp(versionText, requirement.version) == 0 ? 1 : 0;
}

}  // namespace morla
