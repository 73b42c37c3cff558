// The runtime installation script: asks the user, fetches the maker's script
// for the package's runtime and carries out its commands.
#pragma once

#include <cstdint>

namespace morla {

// 1 when the file cannot be opened or its first four bytes, upper-cased, are
// "<!DO", "<TIT", "<HTM" or "HTTP"; 0 otherwise.
int looksLikeWebPage(const char* fileName);

}  // namespace morla
