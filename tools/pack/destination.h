// The folder that extract writes into, checked before anything is written:
// no entry may go through a symbolic link that is already there, or land
// where something of another kind stands.
#pragma once

#include <string>
#include <vector>

#include "package/package.h"
#include "pack/extraction.h"
#include "pack/status.h"

namespace morla::pack {

// Looks at every entry's path below the current folder without following
// links. Io, naming the path, for a link on the way or in an entry's place
// (even under --overwrite) and for a file where a folder must go or the
// reverse; Exists for an existing file under ExistingFiles::Refuse.
// `existedBefore` marks the file entries whose path is taken already.
// `names` are the package's, decoded.
Status checkDestination(const Package& package, const std::vector<std::string>& names, ExistingFiles existing,
                        std::vector<bool>& existedBefore);

}  // namespace morla::pack
