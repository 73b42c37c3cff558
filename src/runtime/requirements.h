// Whether a package's runtime is present: its requirements are registry keys
// or files of a given version in the Windows system directory.
#pragma once

namespace morla {

// Fills `out` with the file's FileVersion string, at most `capacity` - 1
// characters; leaves it as it was when the file has none.
void readFileVersion(const char* fileName, char* out, int capacity);

}  // namespace morla
