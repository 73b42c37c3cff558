// The entry names of an opened package as the installer reads them: up to
// the first zero byte, either separator, Windows' rules for what a file may be
// called, and no two entries that land on the same file or folder. list,
// verify and extract read names here.
#pragma once

#include <string>
#include <vector>

#include "package/package.h"
#include "pack/status.h"

namespace morla::pack {

// The entry's name with '/' for every separator, as this host opens it.
std::string hostName(const char* name);

// True for an entry that the installer passes over: it has no name (or one
// that starts with a zero byte), so nothing is created and its data skipped.
bool isPassedOver(const PackageEntry& entry);

// True for an entry that stands for a folder (its name ends in a separator).
bool isFolderEntry(const PackageEntry& entry);

// Damaged, naming the entry and the rule, when a named entry breaks one of
// Windows' rules for names (windowsNameProblem) or lands on the same file or
// folder as another (findNameClash). Entries passed over are not judged.
Status checkPackageNames(const Package& package);

// What verify tells about entries the installer passes over, one line each.
std::vector<std::string> passedOverNotes(const Package& package);

}  // namespace morla::pack
