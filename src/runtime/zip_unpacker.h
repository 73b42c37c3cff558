// Writes every entry of a ZIP archive into the current directory through the
// package engine's output side (folders, File Exists, overwrite policy).
#pragma once

#include "package/package.h"

namespace morla {

class Prompts;

// Entry names are UTF-8 when the archive marks them so (flag bit 11), else in
// the system's code page; `zipPath` is UTF-8. 1: the archive was opened and
// every entry was written or passed over (existing and skipped, or a name that
// would leave the folder or is not valid in its encoding). 0: it could not be
// opened, an entry's file could not be created, an entry could not be read or
// written whole (its file is removed and the entries after it are not
// written), or moving to a later entry failed.
int unzipArchive(const char* zipPath, Prompts* prompts);

}  // namespace morla
