// The runtime id rule that morla-pack and the maker server share (README,
// "Runtime ids"), and the check that an id names no entry of its package.
#pragma once

#include <string>
#include <vector>

#include "pack/entries.h"
#include "pack/status.h"

namespace morla::pack {

// Empty when `id` is a runtime id: 1 to 19 characters from A-Z a-z 0-9 . _ -,
// no leading '.', no Windows device name. Otherwise the rule it breaks.
std::string runtimeIdProblem(const std::string& id);

// Refused when the installer's runtime script, which it saves under the id's
// name in the target folder, would land on an entry of the package or on one
// of its folders, as Windows compares names. `entries` hold their names as
// stored in `codePage`.
Status checkRuntimeIdClash(const std::string& id, const std::vector<SourceEntry>& entries, int codePage);

}  // namespace morla::pack
