// The entry names of an opened package as the installer reads them: either
// separator, Windows' rules for what a file may be called, and no two entries
// that land on the same file or folder. verify and extract judge names here,
// so they give the same verdict.
#pragma once

#include <string>

#include "package/package.h"
#include "pack/status.h"

namespace morla::pack {

// The entry's name with '/' for every separator, as this host opens it.
std::string hostName(const char* name);

// True for an entry that stands for a folder (its name ends in a separator).
bool isFolderEntry(const PackageEntry& entry);

// Damaged, naming the entry and the rule, when some entry could not be
// created as stored on Windows or here: an empty name or component, a '.'
// component, a character or a device name that Windows refuses, a component
// ending in a dot or a blank, two entries for one name (Windows ignores
// case), or one name that is both a file and a folder.
Status checkPackageNames(const Package& package);

}  // namespace morla::pack
