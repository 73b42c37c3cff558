// `morla-pack verify`: the whole package checked in memory.
#pragma once

#include <string>
#include <vector>

#include "pack/status.h"

namespace morla::pack {

// Opens the package (trailer, directory, strings, CRC-32), checks every
// entry name as extract would and inflates every chunk within the bounds the
// installer reads it by. Writes nothing: no temporary folder, no free space
// needed. Damaged, naming the entry, when something fails. Names are read in
// `codePage`, or when it is 0 in the one the installer records; chunks are
// inflated on up to `threads` threads. A sound package
// may hold entries that the installer passes over; `notes` tells of them.
Status verifyPackage(const std::string& path, bool showProgress, int codePage = 0, int threads = 1,
                     std::vector<std::string>* notes = nullptr);

}  // namespace morla::pack
