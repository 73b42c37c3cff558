// What Windows makes of an entry name: the names it cannot create and the
// names it takes for the same file. build, verify and extract judge names
// here, so they give the same verdict.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace morla::pack {

// Empty when Windows can create every component of `name` ('/' separators, a
// trailing '/' for a folder, UTF-8); otherwise which rule it breaks, naming it.
std::string windowsNameProblem(const std::string& name);

// The key under which Windows finds the file: every component without its
// trailing dots and blanks and in upper case (ASCII and the common letters
// of the ANSI code pages: Latin, Greek, Cyrillic, full-width Latin).
std::string windowsFoldedName(const std::string& name);

// Two entries that Windows would put on one file or folder, or a file whose
// name another entry needs for a folder.
struct NameClash {
  size_t earlier = 0;
  size_t later = 0;
  std::string message;  // empty when there is no clash
};

// The first clash among `names` (as for windowsNameProblem; a folder entry
// ends in '/'), in their order.
NameClash findNameClash(const std::vector<std::string>& names);

}  // namespace morla::pack
