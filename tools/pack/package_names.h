// The entry names of an opened package as the installer reads them: either
// separator, Windows' rules for what a file may be called, and no two entries
// that land on the same file or folder. verify and extract judge names here.
#pragma once

#include <string>

#include "package/package.h"
#include "pack/status.h"

namespace morla::pack {

// The entry's name with '/' for every separator, as this host opens it.
std::string hostName(const char* name);

// True for an entry that stands for a folder (its name ends in a separator).
bool isFolderEntry(const PackageEntry& entry);

// Damaged, naming the entry and the rule, when some entry has no name or a
// zero byte in it, breaks one of Windows' rules for names (windowsNameProblem)
// or lands on the same file or folder as another (findNameClash).
Status checkPackageNames(const Package& package);

}  // namespace morla::pack
