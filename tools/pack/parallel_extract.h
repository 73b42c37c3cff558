// The engine's extraction run with the chunks inflated on several threads:
// the same files, attributes, times, overwrite policy, questions and status
// as Package::extractAll, byte for byte whatever the thread count.
#pragma once

#include <string>
#include <vector>

#include "package/package.h"

namespace morla::pack {

// Extracts every entry into the current directory under its name in
// `names` (the package's, decoded). Failed sets the package's failureMessage
// and currentPath as the engine does; a file left half-written is removed,
// and so is any file of a later entry that was begun meanwhile. Cancelled
// when a question was cancelled or an interrupt arrived; outputPath then
// names the partly written file that was removed, or is empty.
ExtractResult extractEntries(Package& package, const std::vector<std::string>& names, int threads);

}  // namespace morla::pack
