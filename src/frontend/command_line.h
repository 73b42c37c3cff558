// The stub's command line: the one option "-REBOOT" selects the resume.
// Windows hands the line over as UTF-16; the rules hold for 8-bit text too.
#pragma once

namespace morla {

// True when any '-'-separated token of the line, upper-cased, is exactly "REBOOT".
template <typename Char>
bool hasRebootOption(const Char* commandLine);

// The arguments part of a full process command line: skips the program name
// (quoted or up to the first blank) and the blanks after it.
template <typename Char>
const Char* skipProgramName(const Char* commandLine);

}  // namespace morla
