// What Windows makes of an entry name: the names it cannot create and the
// names it takes for the same file.
#pragma once

#include <string>

namespace morla::pack {

// Empty when Windows can create every component of `name` ('/' separators, a
// trailing '/' for a folder, UTF-8); otherwise which rule it breaks, naming it.
std::string windowsNameProblem(const std::string& name);

// The key under which Windows finds the file: every component without its
// trailing dots and blanks and in upper case (ASCII and the common letters
// of the ANSI code pages: Latin, Greek, Cyrillic, full-width Latin).
std::string windowsFoldedName(const std::string& name);

// `text` with control characters and backslashes escaped, for messages.
std::string printableName(const std::string& text);

}  // namespace morla::pack
