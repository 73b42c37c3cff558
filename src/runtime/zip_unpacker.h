// Writes every entry of a ZIP archive into the current directory through the
// package engine's output side (folders, File Exists, overwrite policy).
#pragma once

#include "package/package.h"

namespace morla {

class Prompts;

// 1: the archive was opened and its entries walked; 0: it could not be
// opened, or moving to a later entry failed.
int unzipArchive(const char* zipPath, Prompts* prompts);

}  // namespace morla
