// The stub's command line: the one option "-REBOOT" selects the resume.
#pragma once

namespace morla {

// True when any '-'-separated token of the line, upper-cased, is exactly "REBOOT".
bool hasRebootOption(const char* commandLine);

// The arguments part of a full process command line: skips the program name
// (quoted or up to the first blank) and the blanks after it.
const char* skipProgramName(const char* commandLine);

}  // namespace morla
