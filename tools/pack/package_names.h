// The entry names of an opened package as the installer reads them, once
// decodeEntryNames has made them UTF-8: either separator, Windows' rules for
// what a file may be called, and no two entries that land on the same file or
// folder. list, verify and extract read names here.
#pragma once

#include <string>
#include <vector>

#include "package/package.h"
#include "pack/status.h"

namespace morla::pack {

// The entry's name with '/' for every separator, as this host opens it.
std::string hostName(const std::string& name);

// True for an entry that the installer passes over: it has no name (or one
// that starts with a zero byte), so nothing is created and its data skipped.
bool isPassedOver(const PackageEntry& entry);

// True for a name that stands for a folder (it ends in a separator).
bool isFolderName(const std::string& name);

// Damaged, naming the entry and the rule, when a named entry breaks one of
// Windows' rules for names (windowsNameProblem) or lands on the same file or
// folder as another (findNameClash); Io when this system cannot hold one of
// its components. Entries passed over are not judged. `names` are the
// package's, decoded.
Status checkPackageNames(const Package& package, const std::vector<std::string>& names);

// What verify tells about entries the installer passes over, one line each.
std::vector<std::string> passedOverNotes(const Package& package);

}  // namespace morla::pack
